#pragma once

#include <vdr/layout/sort_key_range.hpp>
#include <vdr/style/transition_options.hpp>
#include <vdr/util/map_mode.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/tile_id.hpp>
#include <vdr/util/transform_state.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

class FeatureIndex;
class SymbolPlacementBucket;

// What placement reads of one frame's update parameters; the renderer fills it.
struct PlacementParameters {
    MapMode mode = MapMode::Continuous;
    // 0x10 shows collision boxes.
    std::uint32_t debugOptions = 0;
    // Nanoseconds.
    std::int64_t timePoint = 0;
    TransformState transformState;
    style::TransitionTiming transitionOptions;
    bool crossSourceCollisions = true;
};

// The render tile of a bucket as placement sees it this frame.
struct PlacementTile {
    OverscaledTileID id;
    mat4 matrix{};
    // A tile kept only while its replacement fades in: its labels are not placed.
    bool heldForFade = false;
};

// One bucket of a symbol layer in one render tile.
struct BucketPlacementData {
    SymbolPlacementBucket* bucket = nullptr;
    PlacementTile tile;
    std::shared_ptr<FeatureIndex> featureIndex;
    std::string sourceID;
    std::optional<SortKeyRange> sortKeyRange;
};

// One symbol render layer's buckets of the frame, in the layer's order.
struct LayerPlacementData {
    std::string layerID;
    std::vector<BucketPlacementData> placementData;
};

}  // namespace vdr
