#pragma once

#include <vdr/util/feature.hpp>

#include <string>

namespace vdr {

// The feature states of one source. Queries read it from the render thread.
class FeatureStateReader {
public:
    virtual ~FeatureStateReader() = default;
    // Leaves the state empty when nothing is known of the feature.
    virtual void getState(PropertyMap& state, const std::string& sourceLayer, const std::string& featureID) const = 0;
};

}  // namespace vdr
