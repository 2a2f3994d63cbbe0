#pragma once

#include <vdr/util/feature.hpp>

#include <array>

namespace vdr {

// Paddings (top, right, bottom, left) as an array value of doubles.
FeatureValue floatArrayToValue(const std::array<float, 4>& values);

}  // namespace vdr
