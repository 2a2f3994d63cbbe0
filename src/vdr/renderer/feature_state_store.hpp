#pragma once

#include <vdr/style/feature_states.hpp>
#include <vdr/tile/feature_state_reader.hpp>
#include <vdr/util/unordered_map.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vdr {

class Tile;
class TileDrawItem;

// Feature states of one render source. Sets and removals are only recorded
// until the source's next prepare merges them and sends the states to its
// render tiles. Render thread only.
class FeatureStateStore final : public FeatureStateReader {
public:
    // An absent source layer is the empty name.
    void updateState(const std::optional<std::string>& sourceLayer, const std::string& featureID,
                     const PropertyMap& state);
    // The pending sets of the feature over its current state less pending removals.
    void getState(PropertyMap& state, const std::string& sourceLayer, const std::string& featureID) const override;
    void getState(PropertyMap& state, const std::optional<std::string>& sourceLayer,
                  const std::string& featureID) const {
        getState(state, sourceLayer.value_or(std::string()), featureID);
    }
    // Without a key the whole feature goes; without a feature the whole layer.
    void removeState(const std::optional<std::string>& sourceLayer, const std::optional<std::string>& featureID,
                     const std::optional<std::string>& stateKey);
    void coalesceChanges(std::vector<TileDrawItem>& tiles);

    const LayerFeatureStates& currentStates() const { return currentStates_; }

private:
    LayerFeatureStates currentStates_;
    LayerFeatureStates stateChanges_;
    // An empty feature map removes the whole layer, an empty key map the whole feature.
    LayerFeatureStates deletedStates_;
    // The tiles handed states at the last coalesce: one that was away since
    // may have missed changes and gets the complete states. Flat sets swapped
    // each coalesce, so that the tiles of a steady frame cost no allocation.
    unordered_set<const Tile*> tilesGiven_;
    unordered_set<const Tile*> tilesGivenNow_;
};

}  // namespace vdr
