#pragma once

#include <vdr/util/feature.hpp>

#include <string>
#include <unordered_map>

namespace vdr {

// The state of each feature of one source layer, keyed by the feature id's text.
using FeatureStates = std::unordered_map<std::string, PropertyMap>;
// The feature states of a source, keyed by source-layer name.
using LayerFeatureStates = std::unordered_map<std::string, FeatureStates>;

}  // namespace vdr
