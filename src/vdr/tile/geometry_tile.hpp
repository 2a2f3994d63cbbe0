#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/renderer_image_store.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/map_mode.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace vdr {

class FeatureIndex;
class TileData;
class TileDataLayer;
class TileParseWorker;
struct LayoutResult;
struct TileAtlasTexturePair;

// A geometry tile's render snapshot. Made and used on the render thread.
class GeometryTileDrawData final : public TileDrawData {
public:
    struct ImagePatch {
        StyleImagePtr image;
        std::uint16_t paddedX;
        std::uint16_t paddedY;
    };

    GeometryTileDrawData(std::shared_ptr<TileAtlasTexturePair> atlasTextures, std::shared_ptr<LayoutResult> result,
                         std::shared_ptr<RendererImageStore> imageStore);

    std::optional<ImagePosition> getPattern(const std::string& pattern) const override;
    const LayerRenderData* getLayerRenderData(const style::Layer::Impl& layer) const override;
    Bucket* getBucket(const style::Layer::Impl& layer) const override;
    void upload(gfx::UploadPass& pass) override;
    void prepare(const SourcePrepareParameters& parameters) override;

    const std::vector<ImagePatch>& imagePatches() const { return imagePatches_; }

private:
    std::shared_ptr<LayoutResult> result;
    std::shared_ptr<RendererImageStore> imageStore;
    std::vector<ImagePatch> imagePatches_;
};

// A tile whose contents are features. Parsing happens in its worker on the
// pool; the tile lives on the thread that made it (the render thread), and
// the worker's answers reach it through its own mailbox.
class GeometryTile : public Tile, public GlyphConsumer, public ImageConsumer {
public:
    enum class FadeState : std::uint8_t { Settled = 0, FirstFadePending = 1, SecondFadePending = 2, FadeDone = 3 };

    GeometryTile(const OverscaledTileID& id, std::string sourceID, const TileCreateParams& parameters,
                 TileStatusObserver* observer = nullptr);
    ~GeometryTile() override;

    // None means the tile is empty.
    void setData(std::unique_ptr<const TileData> data);
    void reset();
    void setError(std::exception_ptr error);

    std::unique_ptr<TileDrawData> createRenderSnapshot() override;
    void cancel() override;
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>& properties) override;
    void setCollisionDebug(bool showCollisionBoxes) override;
    void setLayers(const std::vector<std::shared_ptr<const LayerPropertySnapshot>>& layers) override;
    void findRenderedFeatures(std::unordered_map<std::string, std::vector<QueriedFeature>>& result,
                              const TilePointList& queryGeometry, const TransformState& transformState,
                              const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                              const FeatureQueryOptions& options, const mat4& projectionMatrix,
                              const FeatureStateReader* featureStates) override;
    void findSourceFeatures(std::vector<QueriedFeature>& result, const SourceQueryOptions& options) override;
    float queryPadding(const std::unordered_map<std::string, const RenderLayerBase*>& layers) override;
    bool keepForFade() const override;
    void resetFadeState() override { fadeState = FadeState::Settled; }
    void markFadeRendered() override;
    void advanceFadeAfterPlacement() override;
    void setFeatureStates(const LayerFeatureStates& states) override;
    bool holdsFeatureStates() const override { return featureStatesApplied; }

    void onGlyphsAvailable(GlyphsByFont glyphs) override;
    void onImagesAvailable(ImageMap icons, ImageMap patterns, ImageVersionMap versions,
                           std::uint64_t imageCorrelationID) override;

    // Messages from the worker.
    void onLayout(std::shared_ptr<LayoutResult> result, std::uint64_t correlationID);
    void onError(std::exception_ptr error, std::uint64_t correlationID);
    void getGlyphs(GlyphRequestSet glyphDependencies);
    void getImages(std::pair<ImageRequestSet, std::uint64_t> imageDependencies);

    const FeatureIndex* featureIndex() const;
    // For holders that outlive this tile's next parse, as placement's query data does.
    std::shared_ptr<FeatureIndex> sharedFeatureIndex() const;
    const TileData* getData() const;
    std::uint64_t correlationID() const { return correlationID_; }
    FadeState fadeState = FadeState::Settled;

protected:
    // The source-feature query of tiles whose data has one unnamed layer
    // (GeoJSON and custom geometry): source layers are not asked for.
    void findSingleLayerSourceFeatures(std::vector<QueriedFeature>& result, const SourceQueryOptions& options);

    std::atomic<bool> obsolete{false};

private:
    void appendSourceFeatures(std::vector<QueriedFeature>& result, const TileDataLayer& layer,
                              const SourceQueryOptions& options) const;

    TaggedScheduler scheduler;
    std::shared_ptr<ActorMailbox> mailbox;
    std::shared_ptr<ActorMailbox> workerMailbox;
    std::unique_ptr<TileParseWorker> worker;
    ActorHandle<TileParseWorker> workerRef;
    std::shared_ptr<FileSource> fileSource;
    std::shared_ptr<GlyphProvider> glyphStore;
    std::uint64_t correlationID_ = 0;
    std::shared_ptr<LayoutResult> layoutResult;
    // The buckets of layoutResult have been given the source's feature states.
    bool featureStatesApplied = false;
    std::shared_ptr<TileAtlasTexturePair> atlasTextures;
    const MapMode mode;
    bool showCollisionBoxes;
};

}  // namespace vdr
