#pragma once

#include "fake_symbol_bucket.hpp"

#include <vdr/layout/placement.hpp>

#include <memory>

namespace vdr::test {

constexpr std::int64_t ms = 1'000'000;

// A 400 x 300 viewport at zoom 4 over a tile that is 16 times overscaled, so
// that one tile unit is one pixel and collision boxes are in pixels.
inline std::shared_ptr<PlacementParameters> placementParameters(MapMode mode = MapMode::Continuous, double pitch = 0,
                                                                std::int64_t time = 0, double zoom = 4) {
    auto p = std::make_shared<PlacementParameters>();
    p->mode = mode;
    p->timePoint = time;
    p->transformState = viewport(400, 300, pitch);
    p->transformState.setCenterZoom({0, 0}, zoom);
    return p;
}

inline PlacementTile pixelTile(const PlacementParameters& p, bool heldForFade = false) {
    return {{4, 0, {0, 0, 0}}, pixelTileMatrix(p.transformState), heldForFade};
}

inline LayerPlacementData layerOf(std::vector<FakeSymbolBucket*> buckets, const PlacementParameters& p,
                                  std::string source = "source") {
    LayerPlacementData layer{"labels", {}};
    for (FakeSymbolBucket* b : buckets)
        layer.placementData.push_back({b, pixelTile(p), nullptr, source, std::nullopt});
    return layer;
}

// Gives the bucket's labels ids 1, 2, ... in order.
inline void numberLabels(FakeSymbolBucket& bucket, std::uint32_t first = 1) {
    for (auto& instance : bucket.instances)
        instance.crossTileID = first++;
}

}  // namespace vdr::test
