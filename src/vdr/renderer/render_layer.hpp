#pragma once

#include <vdr/renderer/change_request.hpp>
#include <vdr/renderer/render_pass.hpp>
#include <vdr/renderer/tile_bucket_stamp_map.hpp>
#include <vdr/style/render_layer_base.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/geo_json.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vdr {

class DashPatternAtlas;
class FillPatternAtlas;
class LayerGroupBase;
class LayerPropertySnapshot;
class LayerTweaker;
class PremultipliedRgbaImage;
class RendererImageStore;
class RenderSource;
class RenderTree;
class TileDrawItem;
class TileLayerGroup;
class TransformState;
struct LayerPlacementData;
struct FrameDrawContext;
struct LayerRenderData;
struct UpdateParameters;
namespace gfx {
class Context;
class ShaderRegistry;
class UploadPass;
}  // namespace gfx
namespace style {
class Expression;
struct PropertyEvaluationParameters;
struct TransitionParameters;
}  // namespace style

// What a layer's prepare reads of the frame.
struct LayerPrepareParameters {
    RenderSource* source = nullptr;
    RendererImageStore* imageStore = nullptr;
    FillPatternAtlas* fillPatternAtlas = nullptr;
    DashPatternAtlas* dashPatternAtlas = nullptr;
    const TransformState* state = nullptr;
};

template <typename Tweaker>
std::shared_ptr<LayerTweaker> makeLayerTweaker(std::string layerId,
                                               std::shared_ptr<const LayerPropertySnapshot> properties) {
    return std::make_shared<Tweaker>(std::move(layerId), std::move(properties));
}

// The render side of one style layer: its evaluated properties, the tiles it
// draws this frame and the layer group its drawables live in. The render scene
// drives it once per frame and runs the change requests it queues; the layer
// never touches the scene's groups itself. Render thread only.
class RenderLayer : public RenderLayerBase {
public:
    // The render source's list, shared with the layer's tile groups and drawables.
    using RenderTiles = std::shared_ptr<const std::vector<const TileDrawItem*>>;
    using HitFeatures = std::vector<std::pair<std::shared_ptr<const GeoFeature>, std::shared_ptr<const GeoGeometry>>>;

    explicit RenderLayer(std::shared_ptr<const LayerPropertySnapshot> properties);
    ~RenderLayer() override;
    RenderLayer(const RenderLayer&) = delete;
    RenderLayer& operator=(const RenderLayer&) = delete;

    // Starts the paint transitions and recomputes propertyDependencies.
    virtual void transition(const style::TransitionParameters& parameters) = 0;
    // Evaluates into a new snapshot, sets the passes and hands the snapshot to the tweaker.
    virtual void evaluate(const style::PropertyEvaluationParameters& parameters) = 0;
    virtual bool isTransitioning() const = 0;
    virtual bool isCrossfading() const = 0;
    virtual bool needs3DPass() const { return false; }
    // Only layers that draw with their own graphics calls draw here.
    virtual void render(FrameDrawContext& frame) {}
    virtual void collectHitFeature(HitFeatures& features) const {}
    virtual void prepare(const LayerPrepareParameters& parameters);
    // In the frame's first upload pass, for layers with data of their own.
    virtual void uploadHook(gfx::UploadPass& pass) {}
    virtual void onContextLost() {}
    virtual std::optional<Color> solidBackgroundColor() const { return std::nullopt; }
    virtual void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                        const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                        UniqueChangeRequestVec& changes) {}
    virtual void onLayerChanged(const style::TransitionParameters& parameters,
                                const std::shared_ptr<const style::Layer::Impl>& impl, UniqueChangeRequestVec& changes);
    virtual void onLayerRemoved(UniqueChangeRequestVec& changes);
    virtual void setLayerIndex(std::int32_t index, UniqueChangeRequestVec& changes);
    virtual void setWillRender(bool render, UniqueChangeRequestVec& changes);
    // Both return how many drawables went.
    virtual std::size_t clearAllDrawables();
    virtual std::size_t clearTileDrawables(RenderPass pass, const OverscaledTileID& id);
    // True when the tile keeps its drawables in the pass because one of them carries the current layer
    // tweaker; kept drawables point at this frame's draw item of the tile. Drawables of another origin are
    // cleared, so the caller builds the tile anew.
    bool keepsTileDrawables(RenderPass pass, const TileDrawItem& tile);
    // The same for a tile group of the layer's other than its layer group.
    bool keepsTileDrawables(TileLayerGroup& group, RenderPass pass, const TileDrawItem& tile);

    const std::string& layerId() const;
    std::int32_t layerIndex() const { return layerIndex_; }
    bool drawsInPass(RenderPass mask) const { return contains(passes, mask); }
    bool isVisibleAtZoom(double zoom) const;
    bool needsPlacement() const;
    bool getWillRender() const { return willRender; }
    std::uint32_t getPropertyDependencies() const { return propertyDependencies; }
    RenderPass getPasses() const { return passes; }
    const std::shared_ptr<const LayerPropertySnapshot>& getEvaluatedProperties() const { return evaluatedProperties; }
    // The layer's buckets for symbol placement; empty for other layer types.
    const LayerPlacementData& getPlacementData() const { return *placementData; }
    const std::shared_ptr<LayerGroupBase>& getLayerGroup() const { return layerGroup; }
    const RenderTiles& getRenderTiles() const { return renderTiles; }

    // The tile's render data for this layer when its passes meet the mask.
    const LayerRenderData* layerRenderDataFor(const TileDrawItem& tile, RenderPass mask) const;
    bool hasRenderTile(const OverscaledTileID& id) const { return tileBucketStamps.contains(id); }
    std::uint64_t tileBucketStamp(const OverscaledTileID& id) const { return tileBucketStamps.stamp(id); }
    bool updateTileBucketStamp(const OverscaledTileID& id, std::uint64_t stamp) {
        return tileBucketStamps.update(id, stamp);
    }
    // A tile whose bucket was replaced loses the drawables built from the old one in the pass.
    void followTileBucket(RenderPass pass, const OverscaledTileID& id, std::uint64_t bucketId) {
        const auto stamp = tileBucketStamp(id);
        if (stamp != 0 && stamp != bucketId)
            clearTileDrawables(pass, id);
        updateTileBucketStamp(id, bucketId);
    }

    void transitionWithImpl(std::shared_ptr<const style::Layer::Impl> impl,
                            const style::TransitionParameters& parameters);

    static void activateLayerGroup(const std::shared_ptr<LayerGroupBase>& group, bool activate,
                                   UniqueChangeRequestVec& changes);
    static void changeLayerGroupIndex(const std::shared_ptr<LayerGroupBase>& group, std::int32_t index,
                                      UniqueChangeRequestVec& changes);
    void replaceLayerGroup(std::shared_ptr<LayerGroupBase> group, UniqueChangeRequestVec& changes);

    static bool applyColorRamp(const style::Expression* expression, PremultipliedRgbaImage& image);

    std::int32_t addedDrawableCount = 0;
    std::int32_t removedDrawableCount = 0;

protected:
    // Takes a new evaluation drawing in `mask`: the layer's passes, its properties and its tweaker's.
    void setEvaluation(std::shared_ptr<LayerPropertySnapshot> next, RenderPass mask);
    // The passes of the tiles' render data, ORed into passes.
    void collectBucketFlags();
    // Keeps exactly the render tiles in the stamp map.
    void selectRenderTiles();

    using TweakerMaker = std::shared_ptr<LayerTweaker> (*)(std::string layerId,
                                                           std::shared_ptr<const LayerPropertySnapshot> properties);
    // The layer's tile group with its tweaker attached, both made on first use;
    // null while the context cannot make a group.
    TileLayerGroup* tileLayerGroup(gfx::Context& context, UniqueChangeRequestVec& changes, TweakerMaker makeTweaker);

    std::shared_ptr<const LayerPropertySnapshot> evaluatedProperties;
    RenderTiles renderTiles;
    std::shared_ptr<std::vector<TileDrawItem>> renderTileStorage;
    RenderPass passes = RenderPass::None;
    std::unique_ptr<LayerPlacementData> placementData;
    std::shared_ptr<LayerGroupBase> layerGroup;
    std::shared_ptr<LayerTweaker> layerTweaker;
    TileBucketStampMap tileBucketStamps;
    std::vector<std::reference_wrapper<const OverscaledTileID>> renderTileIDs;
    std::int32_t layerIndex_ = 0;
    std::uint32_t propertyDependencies = 0;
    bool willRender = false;
};

}  // namespace vdr
