/*
 * Widens each float to double and appends it in index order, giving a four-element array value.
 */
#include <vdr/util/float_array_value.hpp>

namespace vdr {

FeatureValue floatArrayToValue(const std::array<float, 4>& values) {
    FeatureValueArray array;
    array.reserve(values.size());
    for (float v : values)
        array.emplace_back(double(v));
    return FeatureValue(std::move(array));
}

}  // namespace vdr
