#pragma once

#include <vdr/renderer/sources/render_source.hpp>

#include <memory>
#include <vector>

namespace vdr {

class ImageSourceRenderData;
class RasterBucket;

// One georeferenced image, drawn by raster layers over the tile that holds it
// and that tile's copies in the other world copies on screen. Has no tiles of
// its own.
class RenderImageSource final : public RenderSource {
public:
    explicit RenderImageSource(Immutable<style::Source::Impl> impl);
    ~RenderImageSource() override;

    // Loaded once its image is in a bucket, or when nothing asks for it to be drawn: unused, too small or off
    // screen. A frame that waited for such an image would wait for ever.
    bool isLoaded() const override { return bucket != nullptr || nothingToDraw; }
    void update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering, bool needsRelayout,
                const TileCreateParams& parameters) override;
    // Hands over the data of the last prepare; null until the next one.
    std::unique_ptr<RenderItem> createRenderItem() override;
    void prepare(const SourcePrepareParameters& parameters) override;
    void updateFadingTiles() override {}
    bool hasFadingTiles() const override { return false; }
    const ImageSourceRenderData* getImageRenderData() const override { return renderData.get(); }

    QueryResult queryRenderedFeatures(const std::vector<ScreenPoint>& geometry, const TransformState& transformState,
                                      const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                                      const FeatureQueryOptions& options, const mat4& projectionMatrix) const override;
    std::vector<QueriedFeature> querySourceFeatures(const SourceQueryOptions& options) const override;
    void reduceMemoryUse() override {}
    void dumpDebugLogs() const override;

    const std::shared_ptr<RasterBucket>& getBucket() const { return bucket; }
    // The anchor tile first, then its copies.
    const std::vector<WorldTileID>& getTileIDs() const { return tileIDs; }

private:
    std::shared_ptr<RasterBucket> bucket;
    std::unique_ptr<ImageSourceRenderData> renderData;
    std::vector<WorldTileID> tileIDs;
    bool nothingToDraw = false;
};

}  // namespace vdr
