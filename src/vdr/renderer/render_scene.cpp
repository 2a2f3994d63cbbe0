/*
 * Turns the style and camera of each update into a render tree and keeps the layers, sources,
 * images and glyphs that persist between frames. createRenderTree compares the new lists with the
 * last ones, evaluates layers, updates sources, prepares the visible items and places symbols, in
 * that order, because each stage reads what the one before it produced. Layers queue their group
 * changes, which are passed on through addChanges. updateLayers then works on the finished tree.
 * Loader callbacks feed back into the next frame by setting a flag or asking the observer for a
 * redraw.
 */
#include <vdr/renderer/render_scene.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/layout/cross_tile_symbol_index.hpp>
#include <vdr/layout/placement.hpp>
#include <vdr/layout/placement_parameters.hpp>
#include <vdr/layout/placement_tracker.hpp>
#include <vdr/renderer/dash_pattern_atlas.hpp>
#include <vdr/renderer/fill_pattern_atlas.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/renderer/render_light.hpp>
#include <vdr/renderer/render_makers.hpp>
#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/renderer/style_change_set.hpp>
#include <vdr/renderer/style_image_store.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/light.hpp>
#include <vdr/style/light_impl.hpp>
#include <vdr/tile/annotation_data_source.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/math.hpp>
#include <vdr/util/system_font_glyph_renderer.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace vdr {

// Returns whether the zoom differs from the last call and records the integer zoom crossed last.
// From 10.2 to 9.9 the floor falls from 10 to 9, so 9 + 1 = 10 is recorded; from 9.9 to 10.1 the
// floor rises to 10 and 10 itself is recorded. The first call counts as a change.
bool ZoomHistoryTracker::update(float zoom, std::int64_t now) {
    const float floorZoom = std::floor(zoom);
    auto& h = history;
    if (h.first) {
        h.lastIntegerZoom = floorZoom;
        h.lastIntegerZoomTime = 0;
        h.first = false;
        h.lastZoom = zoom;
        h.lastFloorZoom = floorZoom;
        return true;
    }
    const std::int64_t stamp = now == std::numeric_limits<std::int64_t>::max() ? 0 : now;
    if (floorZoom < h.lastFloorZoom) {
        h.lastIntegerZoom = floorZoom + 1;
        h.lastIntegerZoomTime = stamp;
    } else if (floorZoom > h.lastFloorZoom) {
        h.lastIntegerZoom = floorZoom;
        h.lastIntegerZoomTime = stamp;
    }
    // The floor can change only when the zoom does, so updating both inside this branch is enough.
    if (zoom != h.lastZoom) {
        h.lastZoom = zoom;
        h.lastFloorZoom = floorZoom;
        return true;
    }
    return false;
}

namespace {

using ImageList = std::vector<Immutable<style::Image::Impl>>;
using SourceList = std::vector<Immutable<style::Source::Impl>>;
using LayerList = std::vector<Immutable<style::Layer::Impl>>;

// Replaces a null list by one shared empty list per element type, so the diffs and loops can
// dereference the result without a test.
template <typename T>
std::shared_ptr<const std::vector<Immutable<T>>> orEmpty(const std::shared_ptr<const std::vector<Immutable<T>>>& list) {
    static const auto empty = std::make_shared<const std::vector<Immutable<T>>>();
    return list ? list : empty;
}

// One style layer's place in the frame.
class LayerRenderItem final : public RenderItem {
public:
    LayerRenderItem(RenderLayer& layer_, RenderSource* source_, std::uint32_t index_)
        : layer(layer_), source(source_), index(index_) {}

    void upload(gfx::UploadPass& pass) const override { layer.uploadHook(pass); }
    bool hasRenderPass(RenderPass pass) const override { return layer.drawsInPass(pass); }
    void render(FrameDrawContext& frame) const override { layer.render(frame); }
    std::string getName() const override { return layer.layerId(); }

    // Not owned: the item is valid only while the scene keeps the layer.
    RenderLayer& layer;
    // Null for a layer that needs no source.
    RenderSource* source;
    const std::uint32_t index;
};

// Owns the item lists of one frame but only refers to the scene's layers and atlases, so it must
// not outlive the scene or the layers it lists.
class SceneRenderTree final : public RenderTree {
public:
    SceneRenderTree(RenderTreeParameters parameters_, double startTime_, std::vector<LayerRenderItem> layerItems_,
                    std::vector<std::unique_ptr<RenderItem>> sourceItems_, DashPatternAtlas& dashes_,
                    FillPatternAtlas& patterns_, std::vector<RenderLayer*> layersNeedPlacement_,
                    std::shared_ptr<Placement> placement_, bool symbolBucketsChanged_)
        : RenderTree(std::move(parameters_)),
          layerItems(std::move(layerItems_)),
          sourceItems(std::move(sourceItems_)),
          dashes(dashes_),
          patterns(patterns_),
          layersNeedPlacement(std::move(layersNeedPlacement_)),
          placement(std::move(placement_)),
          symbolBucketsChanged(symbolBucketsChanged_) {
        // startTime is a member of the base class, so it cannot stand in the initialiser list.
        startTime = startTime_;
        // Listed once: the renderer walks these lists several times a frame.
        sourceRenderItems.reserve(sourceItems.size());
        for (const auto& item : sourceItems)
            sourceRenderItems.emplace_back(*item);
        // These entries refer to elements of layerItems, which therefore must not grow or be
        // reordered after construction.
        layerRenderItems.reserve(layerItems.size());
        for (const auto& item : layerItems)
            layerRenderItems.emplace_back(item);
    }

    // Hands the placement's results to the symbol buckets, from the topmost layer down. There may
    // be no placement at all, for example in a still image without symbol layers.
    void prepare() override {
        if (!placement) {
            return;
        }
        for (auto it = layersNeedPlacement.rbegin(); it != layersNeedPlacement.rend(); ++it) {
            placement->updateLayerBuckets((*it)->getPlacementData(), parameters.transformState, symbolBucketsChanged);
        }
    }

    const RenderItems& getSourceRenderItems() const override { return sourceRenderItems; }
    const RenderItems& getLayerRenderItems() const override { return layerRenderItems; }

    DashPatternAtlas* getDashPatternAtlas() const override { return &dashes; }
    FillPatternAtlas* getFillPatternAtlas() const override { return &patterns; }

private:
    // By index.
    std::vector<LayerRenderItem> layerItems;
    std::vector<std::unique_ptr<RenderItem>> sourceItems;
    RenderItems sourceRenderItems;
    RenderItems layerRenderItems;
    DashPatternAtlas& dashes;
    FillPatternAtlas& patterns;
    std::vector<RenderLayer*> layersNeedPlacement;
    // Shared with the tracker, so this tree keeps its placement even after the tracker takes a
    // newer one.
    std::shared_ptr<Placement> placement;
    bool symbolBucketsChanged;
};

RenderLayer& toRenderLayer(std::unique_ptr<RenderLayerBase>& base) {
    // Every maker the renderer registers makes one of its render layers.
    return static_cast<RenderLayer&>(*base);
}

// A range of type 0 from 0 to 255 reads "0-255"; one of type 2 reads "2(font file)".
std::string rangeText(const GlyphIdRange& range) {
    if (range.type != 0) {
        return std::to_string(range.type) + "(font file)";
    }
    return std::to_string(range.first) + "-" + std::to_string(range.last);
}

// The content of an exception_ptr can be read only by throwing it again. A null pointer and
// anything not derived from std::exception both end at the fallback text.
std::string exceptionMessage(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

// The observer starts as the null object and the light with a default impl, so neither needs a
// null test before the first style arrives.
RenderScene::RenderScene(bool backgroundLayerAsColor_, TaggedScheduler threadPool_,
                         const std::optional<std::string>& localFontFamily)
    : observer(&RendererObserver::null()),
      glyphStore(std::make_shared<GlyphStore>(std::make_unique<SystemFontGlyphRenderer>(localFontFamily))),
      imageStore(std::make_shared<StyleImageStore>()),
      dashPatternAtlas(std::make_unique<DashPatternAtlas>()),
      fillPatternAtlas(std::make_unique<FillPatternAtlas>()),
      imageImpls(std::make_shared<const ImageList>()),
      sourceImpls(std::make_shared<const SourceList>()),
      layerImpls(std::make_shared<const LayerList>()),
      renderLight(std::make_unique<RenderLight>(Immutable<style::Light::Impl>(makeMutable<style::Light::Impl>()))),
      crossTileSymbolIndex(std::make_unique<CrossTileSymbolIndex>()),
      placementTracker(std::make_unique<PlacementTracker>()),
      backgroundLayerAsColor(backgroundLayerAsColor_),
      threadPool(std::move(threadPool_)) {
    // Programs linking the static libraries get the makers through this call.
    registerRenderMakers();
    glyphStore->setObserver(this);
    imageStore->setObserver(this);
}

// The order matters: queued tasks finish first, then the raw pointer lists go, then the layers and
// sources behind them.
RenderScene::~RenderScene() {
    // Tile tasks still queued under this backend's tag may touch what goes below.
    if (threadPool.scheduler) {
        threadPool.scheduler->waitForEmpty(threadPool.tag);
    }
    debugTileLayerGroups.clear();
    layersNeedPlacement.clear();
    orderedLayers.clear();
    renderLayers.clear();
    renderSources.clear();
    // Both stores are held by shared pointers that are also given to the tile parameters, so they
    // may outlive the scene and must not keep a pointer to it.
    glyphStore->setObserver(nullptr);
    imageStore->setObserver(nullptr);
}

// Null selects the null object, which lets every callback below use observer without a test.
void RenderScene::setObserver(RendererObserver* observer_) {
    observer = observer_ ? observer_ : &RendererObserver::null();
}

RenderSource* RenderScene::getRenderSource(const std::string& id) const {
    const auto it = renderSources.find(id);
    return it == renderSources.end() ? nullptr : it->second.get();
}

// The pointer stays owned by the scene and is good until a later createRenderTree removes the
// layer. Null for an unknown id, which includes layers that could not be created.
RenderLayer* RenderScene::getRenderLayer(const std::string& id) const {
    const auto it = renderLayers.find(id);
    return it == renderLayers.end() ? nullptr : it->second.get();
}

// Returns null only in the modes other than continuous, while the style, an image or a source is
// still loading; the caller has to try again later. The scene's state has moved on by then, so the
// next call compares against the lists of this one.
std::unique_ptr<RenderTree> RenderScene::createRenderTree(const std::shared_ptr<UpdateParameters>& parametersPtr,
                                                          const std::shared_ptr<PackedTextureAtlas>& atlas) {
    const UpdateParameters& u = *parametersPtr;
    const double startTime = util::monotonicSeconds();
    const bool continuous = u.mode == MapMode::Continuous;
    if (!continuous) {
        // Forces the update below to report a change, so every still image evaluates its
        // zoom-dependent properties afresh.
        zoomHistory.history.first = true;
    }

    // Done ahead of the source updates below, which hand the same store to the tiles; an expired
    // store is skipped.
    if (auto store = u.annotationStore.lock()) {
        store->updateData();
    }

    const float zoom = static_cast<float>(u.transformState.getZoom());
    const bool zoomChanged = zoomHistory.update(zoom, u.timePoint);

    // Still images get a timing without a duration, which makes the fade duration below 0. In
    // continuous mode a style without a duration falls back to the fixed value.
    const style::TransitionTiming timing =
        continuous ? u.transitionOptions : style::TransitionTiming(std::nullopt, std::nullopt, true);
    const style::TransitionParameters transitionParameters{u.timePoint, timing};
    const style::Duration fadeDuration =
        timing.duration ? *timing.duration : (continuous ? style::Duration(300000000) : style::Duration(0));
    style::PropertyEvaluationParameters evaluationParameters(zoom, u.timePoint, zoomHistory.history, fadeDuration);

    TileCreateParams tileParameters;
    tileParameters.pixelRatio = u.pixelRatio;
    tileParameters.debugOptions = u.debugOptions;
    tileParameters.transformState = u.transformState;
    tileParameters.fileSource = u.fileSource;
    tileParameters.mode = u.mode;
    tileParameters.annotationStore = u.annotationStore;
    tileParameters.prefetchZoomDelta = u.prefetchZoomDelta;
    tileParameters.imageStore = imageStore;
    tileParameters.glyphStore = glyphStore;
    tileParameters.workerScheduler = threadPool;
    tileParameters.tileLodMinRadius = u.tileLodParameters[0];
    tileParameters.tileLodScale = u.tileLodParameters[1];
    tileParameters.tileLodPitchThreshold = u.tileLodParameters[2];
    tileParameters.tileLodZoomShift = u.tileLodZoomShift;
    tileParameters.textureAtlas = atlas;

    glyphStore->setGlyphURL(u.glyphURL);
    glyphStore->setFontFaces(u.fontFaces);

    // Light.
    // The render light keeps a copy, so the light last taken is remembered to tell a new one apart.
    if (u.light && u.light != lightImpl) {
        // Told apart by pointer, not by content: a new object with equal values still restarts the
        // transition.
        lightImpl = u.light;
        renderLight->setImpl(Immutable<style::Light::Impl>(makeMutable<style::Light::Impl>(*u.light)));
        renderLight->transition(transitionParameters);
        renderLight->evaluate(evaluationParameters);
    } else if (zoomChanged || renderLight->hasTransition()) {
        renderLight->evaluate(evaluationParameters);
    }

    // Images.
    const auto images = orEmpty(u.images);
    // Compared before imageImpls is overwritten, as the diff needs the last frame's list.
    const auto imageChanges = diffImages(imageImpls, images);
    imageImpls = images;
    // Once true, this makes every source with a layer lay its tiles out again below. A removal
    // sets it; an added image sets it only if a tile had asked for it in vain.
    bool hasImageDiff = !imageChanges.removed.empty();
    for (const auto& [id, image] : imageChanges.removed) {
        imageStore->removeImage(id);
        fillPatternAtlas->removePattern(id);
    }
    for (const auto& [id, image] : imageChanges.added) {
        // Tiles laid out without an image they asked for lay out again when it comes.
        if (imageStore->wasReportedMissing(id))
            hasImageDiff = true;
        imageStore->addImage(std::make_shared<const style::Image>(image));
    }
    for (const auto& [id, change] : imageChanges.changed) {
        // The pattern atlas keeps a copy of the pixels, so a replacement of the same size is copied again too.
        fillPatternAtlas->removePattern(id);
        if (imageStore->updateImage(std::make_shared<const style::Image>(change.second))) {
            hasImageDiff = true;
        }
    }
    // Comes after the additions and updates, so that waiting requests can be answered with this
    // frame's images.
    imageStore->resolvePendingRequests();
    imageStore->setLoaded(u.spritesLoaded);

    // Layers.
    const auto layers = orEmpty(u.layers);
    const auto layerChanges = diffLayers(layerImpls, layers);
    layerImpls = layers;
    UniqueChangeRequestVec changes;
    for (const auto& [id, impl] : layerChanges.removed) {
        const auto it = renderLayers.find(id);
        if (it != renderLayers.end()) {
            // The layer must queue the removal of its group before it is destroyed. orderedLayers
            // still holds its raw pointer here, but a removal leads to the rebuild below before
            // that list is walked.
            it->second->onLayerRemoved(changes);
            renderLayers.erase(it);
        }
    }
    for (const auto& [id, impl] : layerChanges.added) {
        std::unique_ptr<RenderLayerBase> base;
        try {
            base = style::LayerRegistry::get().createRenderLayer(impl);
        } catch (const std::exception& e) {
            // A layer the renderer cannot draw is left out; the rest of the style still draws.
            Logger::record(LogSeverity::Error, LogEvent::Render,
                           "Failed to create a render layer for " + id + ": " + e.what());
            continue;
        }
        // The new pointer takes the object over and base lets go right after. Nothing in between
        // can throw, so the object is not deleted twice.
        auto layer = std::unique_ptr<RenderLayer>(&toRenderLayer(base));
        base.release();
        layer->transition(transitionParameters);
        renderLayers[id] = std::move(layer);
    }
    for (const auto& [id, change] : layerChanges.changed) {
        // A layer whose creation failed can still turn up as changed; it has no entry and is
        // skipped.
        const auto found = renderLayers.find(id);
        if (found == renderLayers.end()) {
            continue;
        }
        RenderLayer& layer = *found->second;
        // Called before the new impl goes in, so the layer can still compare it with the one in
        // baseImpl.
        layer.onLayerChanged(transitionParameters, change.second.shared(), changes);
        layer.transitionWithImpl(change.second.shared(), transitionParameters);
    }
    // The order is rebuilt from the style's list without the layers that failed. Indices are
    // positions in this shorter list: if b fails in a, b, c, then a gets 0 and c gets 1, with no
    // gap.
    if (!layerChanges.added.empty() || !layerChanges.removed.empty()) {
        orderedLayers.clear();
        orderedLayers.reserve(layers->size());
        for (const auto& impl : *layers) {
            if (const auto found = renderLayers.find(impl->id); found != renderLayers.end()) {
                orderedLayers.push_back(found->second.get());
            }
        }
        for (std::size_t i = 0; i < orderedLayers.size(); ++i) {
            orderedLayers[i]->setLayerIndex(static_cast<std::int32_t>(i), changes);
        }
        glyphStore->evict(collectFontStacks(*layers));
    } else if (!layerChanges.changed.empty()) {
        // A changed layer may name other fonts, so the stacks in use are collected again here too.
        glyphStore->evict(collectFontStacks(*layers));
    }

    // Evaluation.
    std::set<std::string> constantsMaskChanged;
    for (RenderLayer* layer : orderedLayers) {
        const std::string& id = layer->layerId();
        const bool addedOrChanged = layerChanges.added.count(id) != 0 || layerChanges.changed.count(id) != 0;
        evaluationParameters.hasCrossfade = layer->isCrossfading();
        evaluationParameters.layerChanged = addedOrChanged;
        const bool dependsOnZoom = (layer->getPropertyDependencies() & style::ExpressionDependency::Zoom) != 0;
        // Other layers keep their last snapshot, so a steady map with nothing moving evaluates no
        // layer.
        if (addedOrChanged || (zoomChanged && dependsOnZoom) || layer->isCrossfading() || layer->isTransitioning()) {
            // Read before evaluate, which replaces the snapshot the mask comes from.
            const std::uint32_t mask = layer->getEvaluatedProperties()->constantsMask();
            layer->evaluate(evaluationParameters);
            if (layer->getEvaluatedProperties()->constantsMask() != mask) {
                constantsMaskChanged.insert(id);
            }
        }
    }

    // Sources.
    const auto sources = orEmpty(u.sources);
    const auto sourceChanges = diffSources(sourceImpls, sources);
    sourceImpls = sources;
    // A source that changed under the same id needs no step here, because update below receives
    // the current impl each frame.
    for (const auto& [id, impl] : sourceChanges.removed) {
        renderSources.erase(id);
    }
    for (const auto& [id, impl] : sourceChanges.added) {
        auto source = RenderSource::create(impl, threadPool);
        if (!source) {
            continue;
        }
        source->setObserver(this);
        source->setCacheEnabled(tileCacheEnabled);
        renderSources[id] = std::move(source);
    }

    // A copy in the scene, since the layers receive a pointer to it in their prepare.
    transformState = u.transformState;
    RenderTreeParameters parameters;
    parameters.transformState = u.transformState;
    parameters.mapMode = u.mode;
    parameters.debugOptions = u.debugOptions;
    parameters.timePoint = u.timePoint;
    // Taken after the light was evaluated above, so the tree carries this frame's values.
    parameters.evaluatedLight = renderLight->getEvaluated();

    // Put in index order once all are found.
    layerItemEntries.clear();
    const auto addItem = [&](RenderLayer& layer, RenderSource* source, std::uint32_t index) {
        layerItemEntries.push_back({index, &layer, source});
    };

    if (!sources->empty()) {
        filteredLayersForSource.reserve(orderedLayers.size());
    }
    // Runs parallel to orderedLayers: true for each layer that has an item in this frame.
    std::vector<bool> seen(orderedLayers.size(), false);
    const auto updateWillRender = [&] {
        UniqueChangeRequestVec willRenderChanges;
        for (std::size_t i = 0; i < orderedLayers.size(); ++i) {
            if (orderedLayers[i]->getWillRender() != seen[i]) {
                orderedLayers[i]->setWillRender(seen[i], willRenderChanges);
            }
        }
        // The earlier requests go first, so removals and index changes precede the switches made
        // here. addChanges empties its argument, so repeated calls hand nothing over twice.
        addChanges(changes);
        addChanges(willRenderChanges);
    };

    // Layers without a source, once a frame: a style of nothing but a
    // background still draws it.
    for (std::size_t i = 0; i < orderedLayers.size(); ++i) {
        RenderLayer& layer = *orderedLayers[i];
        const style::Layer::Impl& impl = *layer.baseImpl;
        // In the type record 0 means required, so this passes over layers that need a source.
        // After the update above, lastZoom equals this frame's zoom.
        if (impl.getTypeInfo()->source == 0 || impl.visibility == style::VisibilityType::None ||
            !layer.isVisibleAtZoom(zoomHistory.history.lastZoom)) {
            continue;
        }
        // Only the bottom layer qualifies, as nothing can lie under it. When it yields a colour it
        // becomes the frame's background, gets no item and keeps seen false; otherwise it goes on
        // as a normal layer.
        if (backgroundLayerAsColor && i == 0) {
            if (const auto color = layer.solidBackgroundColor()) {
                parameters.backgroundColor = *color;
                continue;
            }
        }
        addItem(layer, nullptr, static_cast<std::uint32_t>(i));
        seen[i] = true;
    }

    for (const auto& sourceImpl : *sources) {
        const auto found = renderSources.find(sourceImpl->id);
        if (found == renderSources.end()) {
            // Kinds without a render source (video) have nothing to draw.
            continue;
        }
        RenderSource& source = *found->second;
        bool needsRendering = false;
        bool needsRelayout = false;
        for (std::size_t i = 0; i < orderedLayers.size(); ++i) {
            RenderLayer& layer = *orderedLayers[i];
            const style::Layer::Impl& impl = *layer.baseImpl;
            const style::LayerTypeInfo* typeInfo = impl.getTypeInfo();
            // Tested before the source and visibility, so one such layer anywhere in the style is
            // enough.
            if (typeInfo->pass3d == 0) {
                parameters.has3D = true;
            }
            if (typeInfo->source != 0 || impl.source != sourceImpl->id) {
                continue;
            }
            // Collected ahead of the visibility test, so a layer that was just hidden still
            // triggers the layout its change calls for.
            needsRelayout = needsRelayout || hasImageDiff || relayoutForGlyphs ||
                            constantsMaskChanged.count(impl.id) != 0 || hasLayoutDifference(layerChanges, impl.id);
            if (impl.visibility == style::VisibilityType::None) {
                continue;
            }
            // A layer outside its zoom range is passed on too, so its tiles can be laid out before
            // it comes into view. Only layers within range set needsRendering and get an item.
            filteredLayersForSource.push_back(layer.getEvaluatedProperties());
            if (layer.isVisibleAtZoom(zoomHistory.history.lastZoom)) {
                addItem(layer, &source, static_cast<std::uint32_t>(i));
                needsRendering = true;
                seen[i] = true;
            }
        }
        source.update(sourceImpl, filteredLayersForSource, needsRendering, needsRelayout, tileParameters);
        // The list is a member used again for the next source, so it must be empty before the loop
        // goes on.
        filteredLayersForSource.clear();
        updateWillRender();
    }
    // Reset only after the loop, since every source has to see the flag.
    relayoutForGlyphs = false;
    if (sources->empty()) {
        // With no sources the loop above made no call, and layers such as a background still need
        // theirs.
        updateWillRender();
    }
    addChanges(changes);

    // Loaded.
    bool loaded = u.styleLoaded && imageStore->isLoaded();
    // A single source still loading is enough to make the frame incomplete.
    if (loaded) {
        for (const auto& [id, source] : renderSources) {
            if (!source->isLoaded()) {
                loaded = false;
                break;
            }
        }
    }
    parameters.loaded = loaded;
    // Continuous mode goes on and draws what is there, while a still image waits until it is
    // complete.
    if (!loaded && !continuous) {
        return nullptr;
    }

    // An index names one layer, so equal ones are the same item; a plain sort needs no room of its own.
    std::sort(layerItemEntries.begin(), layerItemEntries.end(),
              [](const LayerItemEntry& a, const LayerItemEntry& b) { return a.index < b.index; });
    layerItemEntries.erase(
        std::unique(layerItemEntries.begin(), layerItemEntries.end(),
                    [](const LayerItemEntry& a, const LayerItemEntry& b) { return a.index == b.index; }),
        layerItemEntries.end());
    // The items hold a reference and a const index, which rules out assignment and so sorting them
    // in place. That is why the light entries are sorted first and the items built from them in
    // order.
    std::vector<LayerRenderItem> layerItems;
    layerItems.reserve(layerItemEntries.size());
    for (const LayerItemEntry& entry : layerItemEntries)
        layerItems.emplace_back(*entry.layer, entry.source, entry.index);

    const FrameMatrices matrices(u.transformState);
    // Sources go before layers, because a layer's prepare reads the tile lists of its source.
    for (const auto& [id, source] : renderSources) {
        if (source->isEnabled()) {
            source->prepare(SourcePrepareParameters{matrices, u.debugOptions, imageStore.get(), id});
        }
    }

    layersNeedPlacement.clear();
    // Counts the items above the current one until the first layer that needs the 3D pass. With 5
    // items and the third needing it, the count goes 4, 3, 2 and the cutoff becomes 2; it stays 0
    // without such a layer.
    std::size_t estimate = layerItems.size();
    for (const auto& item : layerItems) {
        LayerPrepareParameters prepare{item.source, imageStore.get(), fillPatternAtlas.get(), dashPatternAtlas.get(),
                                       &transformState};
        item.layer.prepare(prepare);
        // Asked after prepare, so the answer covers the placement data as prepare left it.
        if (item.layer.needsPlacement()) {
            layersNeedPlacement.push_back(&item.layer);
        }
        if (parameters.opaquePassCutoff == 0) {
            --estimate;
            if (item.layer.needs3DPass()) {
                parameters.opaquePassCutoff = static_cast<float>(estimate);
            }
        }
    }

    // Placement.
    bool symbolBucketsChanged = false;
    bool bucketsAdded = false;
    std::set<std::string> usedLayers;
    const float longitude = static_cast<float>(u.transformState.getLatLng().longitude());
    // The topmost layer comes first. In still mode the results are ignored, because the index is
    // reset below and the buckets are updated whenever there is a placement.
    for (auto it = layersNeedPlacement.rbegin(); it != layersNeedPlacement.rend(); ++it) {
        const std::uint32_t result = crossTileSymbolIndex->addLayer((*it)->getPlacementData(), longitude);
        if (continuous) {
            usedLayers.insert((*it)->layerId());
            symbolBucketsChanged = symbolBucketsChanged || result != 0;
            // The result is a set of bits: any bit means the symbols changed, while this one
            // singles out newly indexed buckets, which can bring the next placement forward.
            bucketsAdded = bucketsAdded || (result & CrossTileSymbolIndex::BucketsIndexed) != 0;
        }
    }
    auto placementParameters = std::make_shared<PlacementParameters>();
    placementParameters->mode = u.mode;
    placementParameters->debugOptions = u.debugOptions;
    placementParameters->timePoint = u.timePoint;
    placementParameters->transformState = u.transformState;
    placementParameters->transitionOptions = timing;
    placementParameters->crossSourceCollisions = u.crossSourceCollisions;
    std::vector<const LayerPlacementData*> placementLayers;
    placementLayers.reserve(layersNeedPlacement.size());
    for (RenderLayer* layer : layersNeedPlacement) {
        placementLayers.push_back(&layer->getPlacementData());
    }
    if (!continuous) {
        parameters.placementChanged = !layersNeedPlacement.empty();
        if (parameters.placementChanged) {
            // No earlier placement is passed, so a still image starts without fades to continue.
            auto placement = Placement::create(placementParameters, nullptr);
            placement->setCollectPlacedSymbols(false);
            placement->placeLayers(placementLayers);
            placementTracker->setPlacement(std::move(placement));
        }
        // Nothing of this image's index may carry over into the next still image.
        crossTileSymbolIndex->reset();
        parameters.needsRepaint = false;
        parameters.symbolFadeChange = 1.0f;
        // A still image has one placement only: its opacities must reach the buckets, or colliding labels all show.
        symbolBucketsChanged = parameters.placementChanged;
    } else {
        // With a pitched camera new buckets do not alter the period, and the tracker's own one
        // decides.
        if (u.transformState.getPitch() != 0) {
            bucketsAdded = false;
        }
        // The first frame has no placement, so it counts as not recent and one is made at once.
        const bool recent = placementTracker->getPlacement() &&
                            placementTracker->isPlacementRecent(
                                u.timePoint, zoom, bucketsAdded ? std::optional<std::int64_t>(30000000) : std::nullopt);
        parameters.placementChanged = !recent;
        if (recent) {
            // The current placement stays in use, and the flag records that another one is due.
            placementTracker->placementPending = true;
        } else {
            // The previous placement is handed over so that the new one can continue from it.
            auto placement = Placement::create(placementParameters, placementTracker->getPlacement());
            placement->placeLayers(placementLayers);
            placementTracker->setPlacement(std::move(placement));
            // Done only together with a new placement; usedLayers names the layers that gave
            // symbols in this frame.
            crossTileSymbolIndex->pruneUnusedLayers(usedLayers);
            for (const auto& [id, source] : renderSources) {
                source->updateFadingTiles();
            }
        }
        // There is a placement in both branches: a recent one existed already, otherwise it was
        // set just now.
        parameters.symbolFadeChange = placementTracker->getPlacement()->fadeProgress(u.timePoint);
        // One running light, symbol, layer or tile fade is enough to ask for another frame.
        bool needsRepaint = renderLight->hasTransition() || placementTracker->isFading(u.timePoint);
        for (RenderLayer* layer : orderedLayers) {
            needsRepaint = needsRepaint || layer->isTransitioning();
        }
        for (const auto& [id, source] : renderSources) {
            needsRepaint = needsRepaint || source->hasFadingTiles();
        }
        parameters.needsRepaint = needsRepaint;
        // A new placement has to reach the buckets even if the symbols themselves are the same.
        symbolBucketsChanged = symbolBucketsChanged || parameters.placementChanged;
    }

    // Waits for a loaded frame with nothing in motion, when no further frame is being asked for.
    if (!parameters.needsRepaint && loaded) {
        imageStore->releaseUnusedImagesOverLimit();
    }

    std::vector<std::unique_ptr<RenderItem>> sourceItems;
    for (const auto& [id, source] : renderSources) {
        if (source->isEnabled()) {
            if (auto item = source->createRenderItem()) {
                sourceItems.push_back(std::move(item));
            }
        }
    }

    // layersNeedPlacement is a member that is moved from here; the clear before its next use gives
    // it a defined state again.
    return std::make_unique<SceneRenderTree>(
        std::move(parameters), startTime, std::move(layerItems), std::move(sourceItems), *dashPatternAtlas,
        *fillPatternAtlas, std::move(layersNeedPlacement), placementTracker->getPlacement(), symbolBucketsChanged);
}

// The tree must come from this scene's createRenderTree, because the unchecked cast relies on all
// its layer items being LayerRenderItem. The requests are handed over only after every layer has
// updated.
void RenderScene::updateLayers(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                               const std::shared_ptr<UpdateParameters>& parameters, const RenderTree& tree) {
    // The scratch list keeps its room between frames; addChanges empties it.
    for (const RenderItem& item : tree.getLayerRenderItems()) {
        static_cast<const LayerRenderItem&>(item).layer.update(shaders, context, state, parameters, tree,
                                                               updateChanges);
    }
    addChanges(updateChanges);
}

void RenderScene::updateDebugDrawables(const RenderTree& tree, FrameDrawContext& frame) {
    for (const RenderItem& item : tree.getSourceRenderItems()) {
        // All sources share this one collection, which the scene keeps between frames.
        item.updateDebugDrawables(debugTileLayerGroups, frame);
    }
}

// Only a range that failed before needs the extra layout: tiles may have been laid out without its
// glyphs. The flag is used up by the next createRenderTree, and onInvalidate asks for that frame.
void RenderScene::onGlyphsLoaded(const FontStack& fontStack, const GlyphIdRange& range) {
    if (failedGlyphRanges.erase({fontStack, range}) != 0) {
        relayoutForGlyphs = true;
        observer->onInvalidate();
    }
    observer->onGlyphsLoaded(fontStack, range);
}

void RenderScene::onGlyphsRequested(const FontStack& fontStack, const GlyphIdRange& range) {
    observer->onGlyphsRequested(fontStack, range);
}

void RenderScene::onGlyphsError(const FontStack& fontStack, const GlyphIdRange& range, std::exception_ptr error) {
    // Remembered so that a later success for the same stack and range can trigger a new layout.
    failedGlyphRanges.insert({fontStack, range});
    Logger::record(LogSeverity::Error, LogEvent::Style,
                   "Failed to load glyph range " + rangeText(range) + " for font stack " + joinFontStack(fontStack) +
                       ":( " + exceptionMessage(error) + ")");
    observer->onResourceError(error);
}

// Nothing is rebuilt here; the next frame picks the tile up through its source.
void RenderScene::onTileChanged(RenderSource&, const OverscaledTileID&) {
    observer->onInvalidate();
}

void RenderScene::onTileError(RenderSource& source, const OverscaledTileID& id, std::exception_ptr error) {
    Logger::record(
        LogSeverity::Error, LogEvent::Style,
        "Failed to load tile " + toString(id) + " for source " + source.getID() + ": " + exceptionMessage(error));
    observer->onResourceError(error);
}

void RenderScene::onTileAction(OverscaledTileID id, std::string sourceID, TileAction action) {
    observer->onTileAction(action, id, sourceID);
}

void RenderScene::onImageMissing(const std::string& id, std::function<void()> done) {
    observer->onStyleImageMissing(id, done);
}

// Only passes the ids on. Here an image is removed by name when a later style list no longer
// contains it.
void RenderScene::onUnusedImagesRemovable(const std::vector<std::string>& ids) {
    observer->onRemoveUnusedStyleImages(ids);
}

}  // namespace vdr
