#pragma once

#include <vdr/style/layer_properties.hpp>
#include <vdr/style/property_evaluation_parameters.hpp>

namespace vdr {

// The zoom cross-fade of patterns at the parameters' zoom and time.
CrossfadeParameters crossfadeFor(const style::PropertyEvaluationParameters& parameters);

}  // namespace vdr
