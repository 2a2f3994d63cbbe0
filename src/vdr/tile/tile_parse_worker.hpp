#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/renderer_image_store.hpp>
#include <vdr/style/shaping_results.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/util/map_mode.hpp>
#include <vdr/util/tile_id.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vdr {

class BucketLayout;
class FeatureIndex;
class GeometryTile;
class LayerPropertySnapshot;
class PackedTextureAtlas;
class TileData;

using LayerSnapshots = std::vector<std::shared_ptr<const LayerPropertySnapshot>>;

// Turns a geometry tile's data and style layers into buckets, layouts and a
// feature index. An actor: its messages run one at a time on the worker pool;
// the tile reaches it only through its mailbox.
class TileParseWorker {
public:
    enum class State : std::uint8_t { Idle = 0, Coalescing = 1, NeedsParse = 2, NeedsSymbolLayout = 3 };

    TileParseWorker(std::weak_ptr<ActorMailbox> selfMailbox, ActorHandle<GeometryTile> parent,
                    TaggedScheduler scheduler, OverscaledTileID id, std::string sourceID,
                    const std::atomic<bool>& obsolete, MapMode mode, float pixelRatio, bool showCollisionBoxes,
                    std::shared_ptr<PackedTextureAtlas> textureAtlas, std::shared_ptr<const FontFaces> fontTable);
    ~TileParseWorker();

    // Messages. A null data is an empty tile.
    void setData(std::unique_ptr<const TileData> data, std::set<std::string> availableImages,
                 std::uint64_t correlationID);
    void setLayers(LayerSnapshots layers, std::set<std::string> availableImages, std::uint64_t correlationID);
    void reset(std::uint64_t correlationID);
    void setCollisionDebug(bool showCollisionBoxes, std::uint64_t correlationID);
    // Shaping results come with glyphs for layouts that wait for a second shaping pass.
    void onGlyphsAvailable(GlyphsByFont glyphs, ShapingResults shapingResults);
    void onImagesAvailable(ImageMap icons, ImageMap patterns, ImageVersionMap versions,
                           std::uint64_t imageCorrelationID);
    void coalesced();

    State state() const { return state_; }

private:
    void coalesce();
    void parseOrMarkNeeded();
    void onDependenciesChanged();
    // Runs a step; an exception goes to the tile with the current correlation id.
    template <typename Step>
    bool guarded(Step&& step);
    void parse();
    void finalize();
    void requestGlyphs(const GlyphRequestSet& collected);
    void requestImages(const ImageRequestSet& collected);
    bool hasPendingGlyphs() const;

    ActorHandle<TileParseWorker> self_;
    ActorHandle<GeometryTile> parent_;
    TaggedScheduler scheduler_;
    const OverscaledTileID id_;
    const std::string sourceID_;
    const std::atomic<bool>& obsolete_;
    const MapMode mode_;
    const float pixelRatio_;

    std::unique_ptr<FeatureIndex> pendingResult_;
    LayerRenderDataMap renderData_;
    State state_ = State::Idle;
    std::uint64_t correlationID_ = 0;
    std::uint64_t imageCorrelationID_ = 0;
    std::optional<LayerSnapshots> layers_;
    std::optional<std::unique_ptr<const TileData>> data_;
    std::vector<std::unique_ptr<BucketLayout>> layouts_;
    GlyphRequestSet pendingGlyphDependencies_;
    ImageRequestSet pendingImageDependencies_;
    GlyphMap glyphMap_;
    ImageMap iconMap_;
    ImageMap patternMap_;
    ImageVersionMap versionMap_;
    std::set<std::string> availableImages_;
    bool showCollisionBoxes_;
    bool firstLoad_ = true;
    std::shared_ptr<PackedTextureAtlas> textureAtlas_;
    std::shared_ptr<const FontFaces> fontTable_;
};

}  // namespace vdr
