#pragma once

#include <vdr/style/color_ramp_style_value.hpp>
#include <vdr/style/cross_faded_property_evaluator.hpp>
#include <vdr/style/expression/formatted.hpp>
#include <vdr/style/expression/resolved_image.hpp>
#include <vdr/style/possibly_evaluated_value.hpp>
#include <vdr/style/property_value.hpp>
#include <vdr/style/transition_options.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/padding.hpp>
#include <vdr/util/style_types.hpp>
#include <vdr/util/variable_anchor_offset_collection.hpp>

#include <array>
#include <string>
#include <vector>

namespace vdr::style {

// A paint property as a layer holds it: its value and how changes of it blend in.
template <typename V>
struct PaintProperty {
    V value;
    TransitionTiming transition;
};

}  // namespace vdr::style
