#pragma once

#include <vdr/actor/mailbox.hpp>
#include <vdr/renderer/render_tree_source.hpp>
#include <vdr/renderer/renderer_image_store_observer.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/light.hpp>
#include <vdr/style/property_evaluation_parameters.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/text/glyph_store.hpp>
#include <vdr/util/transform_state.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vdr {

class CrossTileSymbolIndex;
class DashPatternAtlas;
class FillPatternAtlas;
class LayerPropertySnapshot;
class PlacementTracker;
class RenderLayer;
class RenderLight;
class StyleImageStore;
class TileLayerGroup;

// The zoom levels the map passed recently; the scene keeps it per frame.
struct ZoomHistoryTracker {
    style::ZoomHistory history;
    // Whether the zoom changed since the last frame.
    bool update(float zoom, std::int64_t now);
};

// The renderer's frame planner: owns what persists between frames on the
// render side (glyphs, images, atlases, light, one render source per style
// source, one render layer per style layer, the symbol index and placement,
// the layer groups and render targets) and turns each frame's update
// parameters into a render tree. Render thread only.
class RenderScene final : public RenderTreeSource,
                          public GlyphStoreObserver,
                          public RendererImageStoreObserver,
                          public RenderSourceObserver {
public:
    RenderScene(bool backgroundLayerAsColor, TaggedScheduler threadPool,
                const std::optional<std::string>& localFontFamily);
    ~RenderScene() override;

    void setObserver(RendererObserver* observer) override;
    std::unique_ptr<RenderTree> createRenderTree(const std::shared_ptr<UpdateParameters>& parameters,
                                                 const std::shared_ptr<PackedTextureAtlas>& atlas) override;
    void updateLayers(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                      const std::shared_ptr<UpdateParameters>& parameters, const RenderTree& tree) override;
    void updateDebugDrawables(const RenderTree& tree, FrameDrawContext& frame) override;
    DebugLayerGroups& debugLayerGroups() override { return debugTileLayerGroups; }

    void onGlyphsLoaded(const FontStack& fontStack, const GlyphIdRange& range) override;
    void onGlyphsError(const FontStack& fontStack, const GlyphIdRange& range, std::exception_ptr error) override;
    void onGlyphsRequested(const FontStack& fontStack, const GlyphIdRange& range) override;
    void onTileChanged(RenderSource& source, const OverscaledTileID& id) override;
    void onTileError(RenderSource& source, const OverscaledTileID& id, std::exception_ptr error) override;
    void onTileAction(OverscaledTileID id, std::string sourceID, TileAction action) override;
    void onImageMissing(const std::string& id, std::function<void()> done) override;
    void onUnusedImagesRemovable(const std::vector<std::string>& ids) override;

    RenderSource* getRenderSource(const std::string& id) const;
    RenderLayer* getRenderLayer(const std::string& id) const;
    const std::vector<RenderLayer*>& getOrderedLayers() const { return orderedLayers; }
    const GlyphStore& getGlyphStore() const { return *glyphStore; }

private:
    RendererObserver* observer;
    ZoomHistoryTracker zoomHistory;
    TransformState transformState;
    std::shared_ptr<GlyphStore> glyphStore;
    std::shared_ptr<StyleImageStore> imageStore;
    std::unique_ptr<DashPatternAtlas> dashPatternAtlas;
    std::unique_ptr<FillPatternAtlas> fillPatternAtlas;
    std::shared_ptr<const std::vector<Immutable<style::Image::Impl>>> imageImpls;
    std::shared_ptr<const std::vector<Immutable<style::Source::Impl>>> sourceImpls;
    std::shared_ptr<const std::vector<Immutable<style::Layer::Impl>>> layerImpls;
    std::unordered_map<std::string, std::unique_ptr<RenderSource>> renderSources;
    std::unordered_map<std::string, std::unique_ptr<RenderLayer>> renderLayers;
    std::unique_ptr<RenderLight> renderLight;
    std::shared_ptr<const style::Light::Impl> lightImpl;
    std::unique_ptr<CrossTileSymbolIndex> crossTileSymbolIndex;
    std::unique_ptr<PlacementTracker> placementTracker;
    const bool backgroundLayerAsColor;
    bool tileCacheEnabled = true;
    std::vector<std::shared_ptr<const LayerPropertySnapshot>> filteredLayersForSource;
    std::vector<RenderLayer*> orderedLayers;
    std::vector<RenderLayer*> layersNeedPlacement;
    // The layer items of a frame as they are found, before they go into the tree by index; kept for its room.
    struct LayerItemEntry {
        std::uint32_t index;
        RenderLayer* layer;
        RenderSource* source;
    };
    std::vector<LayerItemEntry> layerItemEntries;
    TaggedScheduler threadPool;
    DebugLayerGroups debugTileLayerGroups;
    // The layers' change requests of one update, kept for its room.
    UniqueChangeRequestVec updateChanges;
    // Glyph ranges whose tiles were laid out without them: when one arrives
    // after all, the next update lays the tiles out again.
    std::set<std::pair<FontStack, GlyphIdRange>> failedGlyphRanges;
    bool relayoutForGlyphs = false;
};

}  // namespace vdr
