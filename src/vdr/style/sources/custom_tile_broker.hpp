#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/util/geo_json.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vdr {

// A tile of a custom geometry source as the broker sees it; reached through its mailbox.
class CustomTileDataReceiver {
public:
    virtual ~CustomTileDataReceiver() = default;
    // Every delivery replaces the tile's data.
    virtual void setTileData(const GeoJSONValue& data) = 0;
};

// Between the application's tile callbacks and the custom tiles waiting for
// their GeoJSON. Lives as an actor on the background pool; tiles and the
// custom geometry source reach it only through its mailbox.
class CustomTileBroker {
public:
    using TileFunction = std::function<void(const CanonicalTileID&)>;

    CustomTileBroker(TileFunction fetchTileFunction, TileFunction cancelTileFunction);

    // Messages.
    void fetchTile(const OverscaledTileID& id, ActorHandle<CustomTileDataReceiver> tile);
    void cancelTile(const OverscaledTileID& id);
    void removeTile(const OverscaledTileID& id);
    void setTileData(const CanonicalTileID& id, const GeoJSONValue& data);

private:
    struct WaitingTile {
        std::uint8_t overscaledZ;
        std::int16_t wrap;
        ActorHandle<CustomTileDataReceiver> tile;
        // False once the tile said it no longer needs the data.
        bool wanted = true;
    };

    // Withdraws the application's request unless another tile still waits for its data.
    void cancelUnlessWanted(const CanonicalTileID& id, const std::vector<WaitingTile>& entries);

    // Held for a whole operation, the application's callbacks included.
    std::mutex mutex_;
    TileFunction fetchTileFunction_;
    TileFunction cancelTileFunction_;
    std::unordered_map<CanonicalTileID, std::vector<WaitingTile>> waiting_;
    // Holds an id only while some tile waits for it.
    std::map<CanonicalTileID, std::unique_ptr<GeoJSONValue>> cache_;
};

}  // namespace vdr
