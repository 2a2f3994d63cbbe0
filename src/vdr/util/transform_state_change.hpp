/*
 * Carries a partial camera update as optional fields, so that one call can change several
 * properties together and a disengaged field stays distinct from an explicit zero or false.
 */
#pragma once

#include <vdr/util/map_mode.hpp>
#include <vdr/util/size.hpp>
#include <vdr/util/view_insets.hpp>

#include <optional>

namespace vdr {

// Camera properties written together by TransformState::applyProperties; absent ones stay as they are.
struct TransformStateChange {
    // x and y are measured at the current scale, so a new scale without them shifts the geographic
    // centre unless both are zero.
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> bearing;
    std::optional<double> scale;
    std::optional<double> pitch;
    std::optional<double> xSkew;
    std::optional<double> ySkew;
    std::optional<bool> axonometric;
    std::optional<bool> panning;
    std::optional<bool> scaling;
    std::optional<bool> rotating;
    std::optional<ViewInsets> edgeInsets;
    std::optional<Size> size;
    std::optional<ConstrainMode> constrain;
    std::optional<NorthOrientation> northOrientation;
    std::optional<ViewportMode> viewportMode;
};

}  // namespace vdr
