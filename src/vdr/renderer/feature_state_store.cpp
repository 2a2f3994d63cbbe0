#include <vdr/renderer/feature_state_store.hpp>

#include <vdr/renderer/tile_draw_item.hpp>

#include <unordered_set>
#include <utility>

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
    // Pending removals hide current keys; pending sets are newer than them.
    const PropertyMap* removedKeys = nullptr;
    if (auto layer = deletedStates_.find(sourceLayer); layer != deletedStates_.end()) {
        if (layer->second.empty())
            return;
        if (auto feature = layer->second.find(featureID); feature != layer->second.end()) {
            if (feature->second.empty())
                return;
            removedKeys = &feature->second;
        }
    }
    if (auto layer = currentStates_.find(sourceLayer); layer != currentStates_.end()) {
        if (auto feature = layer->second.find(featureID); feature != layer->second.end()) {
            // emplace keeps the pending value of a key.
            for (const auto& entry : feature->second) {
                if (!removedKeys || !removedKeys->count(entry.first))
                    state.emplace(entry);
            }
        }
    }
}

void FeatureStateStore::removeState(const std::optional<std::string>& sourceLayer,
                                    const std::optional<std::string>& featureID,
                                    const std::optional<std::string>& stateKey) {
    const std::string layer = sourceLayer.value_or(std::string());
    // The removal is newer than every pending set it covers: those go now,
    // so that a set made after it survives the next prepare.
    if (auto pending = stateChanges_.find(layer); pending != stateChanges_.end()) {
        if (!featureID) {
            stateChanges_.erase(pending);
        } else if (auto feature = pending->second.find(*featureID); feature != pending->second.end()) {
            if (stateKey)
                feature->second.erase(*stateKey);
            if (!stateKey || feature->second.empty())
                pending->second.erase(feature);
            if (pending->second.empty())
                stateChanges_.erase(pending);
        }
    }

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
    // Removals first: every pending set is newer than the removals that cover it.
    std::unordered_map<std::string, std::unordered_set<std::string>> touched;
    for (const auto& [layer, features] : deletedStates_) {
        auto& currentLayer = currentStates_[layer];
        auto& layerTouched = touched[layer];
        // The empty feature id tells the buckets that removals happened.
        layerTouched.insert(std::string());
        if (features.empty()) {
            for (auto& [feature, state] : currentLayer) {
                state.clear();
                layerTouched.insert(feature);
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
                layerTouched.insert(feature);
            }
        }
    }
    for (const auto& [layer, features] : stateChanges_) {
        auto& currentLayer = currentStates_[layer];
        auto& layerTouched = touched[layer];
        for (const auto& [feature, state] : features) {
            auto& current = currentLayer[feature];
            for (const auto& [key, value] : state) {
                current[key] = value;
            }
            layerTouched.insert(feature);
        }
    }

    LayerFeatureStates changes;
    for (const auto& [layer, features] : touched) {
        const auto& currentLayer = currentStates_[layer];
        FeatureStates layerStates;
        for (const auto& feature : features) {
            auto current = currentLayer.find(feature);
            layerStates[feature] = current == currentLayer.end() ? PropertyMap() : current->second;
        }
        changes[layer] = std::move(layerStates);
    }

    stateChanges_.clear();
    deletedStates_.clear();

    // Tiles whose buckets hold the states and that were here at the last
    // coalesce get the changes; every other tile (new buckets, back from the
    // cache, or a tile that cannot tell) gets the complete states, so that
    // tiles that appeared since the last change have them too. Sending
    // everything to every tile at each prepare would rewrite and upload the
    // paint of every feature with a state each frame.
    std::optional<LayerFeatureStates> complete;
    tilesGivenNow_.clear();
    for (auto& tile : tiles) {
        tilesGivenNow_.insert(tile.tile);
        if (tile.holdsFeatureStates() && tilesGiven_.count(tile.tile)) {
            if (!changes.empty())
                tile.setFeatureState(changes);
            continue;
        }
        if (!complete) {
            complete.emplace(currentStates_);
            for (const auto& [layer, features] : changes) {
                // The removal marker travels along.
                if (features.count(std::string()))
                    (*complete)[layer].try_emplace(std::string());
            }
        }
        if (!complete->empty())
            tile.setFeatureState(*complete);
    }
    std::swap(tilesGiven_, tilesGivenNow_);
}

}  // namespace vdr
