#include <vdr/renderer/feature_state_store.hpp>

#include <vdr/renderer/tile_draw_item.hpp>

namespace vdr {

void FeatureStateStore::updateState(const std::optional<std::string>& sourceLayer, const std::string& featureID,
                                    const PropertyMap& state) {
    auto& pending = stateChanges_[sourceLayer.value_or(std::string())][featureID];
    for (const auto& [key, value] : state) {
        pending[key] = value;
    }
}

void FeatureStateStore::getState(PropertyMap& state, const std::string& sourceLayer,
                                 const std::string& featureID) const {
    state.clear();
    if (auto layer = stateChanges_.find(sourceLayer); layer != stateChanges_.end()) {
        if (auto feature = layer->second.find(featureID); feature != layer->second.end()) {
            state = feature->second;
        }
    }
    if (auto layer = currentStates_.find(sourceLayer); layer != currentStates_.end()) {
        if (auto feature = layer->second.find(featureID); feature != layer->second.end()) {
            // emplace keeps the pending value of a key.
            for (const auto& entry : feature->second) {
                state.emplace(entry);
            }
        }
    }
}

void FeatureStateStore::removeState(const std::optional<std::string>& sourceLayer,
                                    const std::optional<std::string>& featureID,
                                    const std::optional<std::string>& stateKey) {
    const std::string layer = sourceLayer.value_or(std::string());
    auto pendingLayer = deletedStates_.find(layer);
    if (pendingLayer != deletedStates_.end() && pendingLayer->second.empty()) {
        return;  // the whole layer goes already
    }
    if (featureID && stateKey) {
        auto& features = deletedStates_[layer];
        auto feature = features.find(*featureID);
        if (feature != features.end() && feature->second.empty()) {
            return;  // the whole feature goes already
        }
        features[*featureID][*stateKey] = NullValue{};
    } else if (featureID) {
        // Every key, current and pending, not only the pending ones.
        deletedStates_[layer][*featureID].clear();
    } else {
        deletedStates_[layer].clear();
    }
}

void FeatureStateStore::coalesceChanges(std::vector<TileDrawItem>& tiles) {
    LayerFeatureStates changes;
    for (const auto& [layer, features] : stateChanges_) {
        FeatureStates layerStates;
        auto& currentLayer = currentStates_[layer];
        for (const auto& [feature, state] : features) {
            auto& current = currentLayer[feature];
            for (const auto& [key, value] : state) {
                current[key] = value;
            }
            layerStates[feature] = current;
        }
        changes[layer] = std::move(layerStates);
    }

    for (const auto& [layer, features] : deletedStates_) {
        // The empty feature id tells the buckets that removals happened.
        FeatureStates layerStates{{std::string(), PropertyMap()}};
        auto& currentLayer = currentStates_[layer];
        if (features.empty()) {
            for (auto& [feature, state] : currentLayer) {
                layerStates[feature] = PropertyMap();
                state.clear();
            }
        } else {
            for (const auto& [feature, keys] : features) {
                auto& current = currentLayer[feature];
                if (keys.empty()) {
                    current.clear();
                } else {
                    for (const auto& key : keys) {
                        current.erase(key.first);
                    }
                }
                layerStates[feature] = current;
            }
        }
        changes[layer] = std::move(layerStates);
    }

    stateChanges_.clear();
    deletedStates_.clear();

    // Every prepare sends the whole state, so tiles that appeared since the last change get it too.
    for (const auto& [layer, features] : currentStates_) {
        changes.try_emplace(layer, features);
    }

    if (changes.empty()) {
        return;
    }
    for (auto& tile : tiles) {
        tile.setFeatureState(changes);
    }
}

}  // namespace vdr
