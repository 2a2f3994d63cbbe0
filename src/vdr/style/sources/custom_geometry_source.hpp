#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/style/sources/tileset.hpp>
#include <vdr/util/geo_json.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vdr {
class ActorMailbox;
class CustomTileBroker;
class Scheduler;
}  // namespace vdr

namespace vdr::style {

// A source whose tiles the embedding program supplies as GeoJSON. The source
// lives on the map thread; its tile broker runs as an actor on the worker
// pool, and the program's callbacks are called from there.
class CustomGeometrySource final : public Source {
public:
    using TileFunction = std::function<void(const CanonicalTileID&)>;

    // How the custom tiles cut the GeoJSON they are given.
    struct TileOptions {
        double tolerance = 0.0;
        std::uint16_t tileSize = 0;
        std::uint16_t buffer = 0;
        bool clip = false;
        bool wrap = false;
    };

    struct Options {
        TileFunction fetchTileFunction;
        TileFunction cancelTileFunction;
        ZoomRange zoomRange;
        TileOptions tileOptions;
    };

    class Impl;

    // Throws std::invalid_argument "invalid tileSize" for a tile size of 0,
    // which the tiles would divide by.
    CustomGeometrySource(std::string id, const Options& options);
    ~CustomGeometrySource() override;

    // Publishes the broker to the render side; nothing is fetched.
    void loadDescription(FileSource& fileSource) override;
    bool supportsLayerType(const LayerTypeInfo* info) const override;
    WeakHandle<Source> makeWeakPtr() override { return weakFactory.weakHandle(); }
    Mutable<Source::Impl> createMutable() const override;

    // Any thread; dropped once the broker is gone.
    void setTileData(const CanonicalTileID& id, const GeoJSONValue& data);

    const Impl& customImpl() const;

private:
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<ActorMailbox> mailbox;
    std::unique_ptr<CustomTileBroker> broker;
    WeakHandleFactory<Source> weakFactory{this};
};

class CustomGeometrySource::Impl : public Source::Impl {
public:
    Impl(std::string id, const Options& options);
    Impl(const Impl& other, ActorHandle<CustomTileBroker> loaderRef);
    Impl(const Impl&) = default;

    std::optional<std::string> getAttribution() const override { return std::nullopt; }

    std::shared_ptr<const TileOptions> getTileOptions() const { return tileOptions; }
    ZoomRange getZoomRange() const { return zoomRange; }
    std::optional<ActorHandle<CustomTileBroker>> getTileLoader() const { return loaderRef; }
    // Whether the render side must rebuild its tiles.
    bool differs(const Impl& other) const;

private:
    std::shared_ptr<const TileOptions> tileOptions;
    ZoomRange zoomRange;
    std::optional<ActorHandle<CustomTileBroker>> loaderRef;
};

}  // namespace vdr::style
