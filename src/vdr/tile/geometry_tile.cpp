/*
 * Forms the owner's side of a vector tile whose parsing runs on a worker. Data, layers and resets
 * go out through the worker's mailbox, each tagged with a rising correlation number, and finished
 * layouts or errors come back through the tile's own mailbox. A layout with an older number is
 * still taken for display, but only the answer to the newest request ends the pending state. The
 * current layout result is shared: draw snapshots upload it, queries read its feature index, and
 * feature states are written into its buckets.
 */
#include <vdr/tile/geometry_tile.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/style/bucket.hpp>
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/render_layer_base.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layout_result.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/tile_observer.hpp>
#include <vdr/tile/tile_parse_worker.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_geometry_util.hpp>
#include <vdr/util/transform_state.hpp>

#include <cmath>

namespace vdr {

namespace {

// A mask, not a bit position: debug options of 18 contain it (18 & 16 is 16), options of 15 do
// not.
constexpr std::uint32_t collisionDebugBit = 16;

}  // namespace

// Shares ownership of the result, so a layout that the tile replaces later stays alive until this
// snapshot is gone.
GeometryTileDrawData::GeometryTileDrawData(std::shared_ptr<TileAtlasTexturePair> atlasTextures_,
                                           std::shared_ptr<LayoutResult> result_,
                                           std::shared_ptr<RendererImageStore> imageStore_)
    : TileDrawData(std::move(atlasTextures_)), result(std::move(result_)), imageStore(std::move(imageStore_)) {}

std::optional<ImagePosition> GeometryTileDrawData::getPattern(const std::string& pattern) const {
    if (!result)
        return std::nullopt;
    auto it = result->patternPositions.find(pattern);
    if (it == result->patternPositions.end())
        return std::nullopt;
    return it->second;
}

const LayerRenderData* GeometryTileDrawData::getLayerRenderData(const style::Layer::Impl& layer) const {
    return result ? result->getLayerRenderData(layer) : nullptr;
}

// The pointer is borrowed from the layout result and is null when there is no result, no entry for
// the layer, or an entry without a bucket.
Bucket* GeometryTileDrawData::getBucket(const style::Layer::Impl& layer) const {
    const LayerRenderData* data = getLayerRenderData(layer);
    return data ? data->bucket.get() : nullptr;
}

void GeometryTileDrawData::upload(gfx::UploadPass& pass) {
    if (!result)
        return;
    for (auto& [id, data] : result->layerRenderData) {
        // The uploaded flag sits on the bucket because several snapshots can share one result; a
        // bucket sent by an earlier snapshot is skipped here.
        if (data.bucket && data.bucket->hasGeometry() && !data.bucket->uploaded.load()) {
            data.bucket->upload(pass);
        }
    }
    if (result->glyphAtlas.texture) {
        result->glyphAtlas.texture->uploadPendingImages(pass);
        if (atlasTextures)
            atlasTextures->glyph = result->glyphAtlas.texture;
    }
    if (result->iconAtlas.texture) {
        result->iconAtlas.texture->uploadPendingImages(pass);
        if (atlasTextures)
            atlasTextures->icon = result->iconAtlas.texture;
    }
    if (result->iconAtlas.texture) {
        // One pixel of padding around every image.
        for (const ImagePatch& patch : imagePatches_) {
            // Patches are written after the pending atlas images, so the newer pixels land last.
            // The stored position includes the padding: an image with paddedX 10 is written from
            // column 11.
            result->iconAtlas.texture->writeImage(patch.image, patch.paddedX + 1u, patch.paddedY + 1u);
        }
    }
    imagePatches_.clear();
}

// Finds images that changed in the store since they were packed into this tile's atlas and queues
// them for the next upload. It has to run before upload, which writes the queue and empties it.
void GeometryTileDrawData::prepare(const SourcePrepareParameters&) {
    if (!result)
        return;
    imagePatches_.clear();
    if (!imageStore)
        return;
    const auto updated = imageStore->getUpdatedImageVersions();
    // Icons and patterns are both looked up here, and upload writes the patches of both into the
    // icon atlas texture.
    for (ImagePositions* positions : {&result->iconPositions, &result->patternPositions}) {
        for (const auto& [imageID, version] : updated) {
            auto it = positions->find(imageID);
            if (it == positions->end() || it->second.version == version)
                continue;
            // The version is recorded only when the store yields an image. With version 1 packed
            // and 2 in the store, the patch is queued and 2 is noted, so the next pass skips it; a
            // null image leaves 1 in place and is tried again.
            if (auto image = imageStore->getSharedImage(imageID)) {
                imagePatches_.push_back({std::move(image), it->second.paddedX, it->second.paddedY});
                it->second.version = version;
            }
        }
    }
}

// Must run on a thread that has a current scheduler, as the tile's own mailbox is bound to it. The
// worker gets a handle to the tile through that mailbox, so its answers are handled on the owner's
// side.
GeometryTile::GeometryTile(const OverscaledTileID& id_, std::string sourceID_, const TileCreateParams& parameters,
                           TileStatusObserver* observer_)
    : Tile(Kind::Geometry, id_, std::move(sourceID_), observer_),
      ImageConsumer(parameters.imageStore),
      scheduler(parameters.workerScheduler),
      mailbox(makeActorMailbox(*Scheduler::current())),
      workerMailbox(makeActorMailbox()),
      worker(std::make_unique<TileParseWorker>(
          workerMailbox, ActorHandle<GeometryTile>(*this, mailbox), scheduler, id_, sourceID, obsolete, parameters.mode,
          parameters.pixelRatio, (parameters.debugOptions & collisionDebugBit) != 0, parameters.textureAtlas,
          parameters.glyphStore ? parameters.glyphStore->fontTable() : nullptr)),
      workerRef(*worker, workerMailbox),
      fileSource(parameters.fileSource),
      glyphStore(parameters.glyphStore),
      mode(parameters.mode),
      showCollisionBoxes((parameters.debugOptions & collisionDebugBit) != 0) {
    // The worker mailbox was made without a scheduler and gets one only now, when both the worker
    // and the reference to it exist.
    workerMailbox->open(scheduler);
}

// The order matters. The tile is cancelled first, then taken off the glyph and image stores so
// that they keep no reference to a destroyed consumer, and only then are its layout and worker let
// go.
GeometryTile::~GeometryTile() {
    GeometryTile::cancel();
    if (glyphStore)
        glyphStore->removeConsumer(*this);
    if (imageStore_)
        imageStore_->removeRequestor(*this);
    // Buckets and GPU textures go on the render thread, with the tag's render jobs.
    if (layoutResult && scheduler.scheduler) {
        // The job's body is empty on purpose: destroying the lambda releases the moved references.
        // Without a scheduler they are released with the tile's members instead.
        scheduler.scheduler->queueRenderJob(scheduler.tag,
                                            [result = std::move(layoutResult), textures = std::move(atlasTextures)] {});
    }
    // Closed before the worker is destroyed, so that no message is delivered to a worker that no
    // longer exists.
    workerMailbox->close();
    worker.reset();
    mailbox->close();
}

// Can be called more than once: pending is cleared on the first call, so the destructor's call
// does not report Cancelled a second time. Once obsolete is set, setData ignores new data.
void GeometryTile::cancel() {
    obsolete.store(true, std::memory_order_seq_cst);
    mailbox->markClosed();
    // Told now, on the owner's thread: a tile the retained cache releases is destroyed on a worker later,
    // when its source may be going or gone.
    if (pending) {
        pending = false;
        reportTileAction(TileAction::Cancelled);
    }
}

// For failures that carry no correlation number. Unlike onError, it leaves pending as it is.
void GeometryTile::setError(std::exception_ptr error) {
    loaded = true;
    observer.onTileError(*this, std::move(error));
}

void GeometryTile::setData(std::unique_ptr<const TileData> data) {
    if (obsolete.load()) {
        return;
    }
    // StartParse marks the step from idle to pending. If setLayers has already made the tile
    // pending, new data joins that run without a second report.
    if (!pending) {
        reportTileAction(TileAction::StartParse);
    }
    pending = true;
    // Raised before sending, so the worker's answer can be compared with it. If data goes out as 5
    // and layers as 6, the layout for 5 is shown on arrival, but the tile stays pending until 6 is
    // answered.
    ++correlationID_;
    workerRef.invoke(&TileParseWorker::setData, std::move(data),
                     imageStore_ ? imageStore_->getAvailableImages() : std::set<std::string>{}, correlationID_);
}

void GeometryTile::setLayers(const std::vector<std::shared_ptr<const LayerPropertySnapshot>>& layers) {
    if (!pending) {
        pending = true;
        reportTileAction(TileAction::StartParse);
    }
    const auto z = static_cast<float>(id.overscaledZ);
    LayerSnapshots kept;
    kept.reserve(layers.size());
    for (const auto& layer : layers) {
        const style::Layer::Impl& impl = *layer->baseImpl;
        // Bounds are widened to whole zooms because a tile of zoom z also serves the fractional
        // zooms above it. A layer from 5.5 to 7.2 is kept for z 5, 6 and 7; one whose maximum is
        // exactly 7 is dropped at z 7.
        if (std::floor(impl.minZoom) <= z && z < std::ceil(impl.maxZoom)) {
            kept.push_back(layer);
        }
    }
    ++correlationID_;
    workerRef.invoke(&TileParseWorker::setLayers, std::move(kept),
                     imageStore_ ? imageStore_->getAvailableImages() : std::set<std::string>{}, correlationID_);
}

// Raising the number means that a layout still under way can no longer match as the newest. The
// current layout result and the renderable flag are left alone, so the old content remains
// available for drawing.
void GeometryTile::reset() {
    if (pending) {
        reportTileAction(TileAction::Cancelled);
        pending = false;
    }
    loaded = false;
    ++correlationID_;
    workerRef.invoke(&TileParseWorker::reset, correlationID_);
}

void GeometryTile::setCollisionDebug(bool showCollisionBoxes_) {
    // An unchanged setting returns before the number is raised, so a parse in flight still counts
    // as the newest.
    if (showCollisionBoxes_ == showCollisionBoxes) {
        return;
    }
    showCollisionBoxes = showCollisionBoxes_;
    ++correlationID_;
    workerRef.invoke(&TileParseWorker::setCollisionDebug, showCollisionBoxes_, correlationID_);
}

// Takes a layout from the worker, even one for an outdated request, so that there is something to
// draw while the newest is being made. The result must not be null, as it is read right after
// being stored.
void GeometryTile::onLayout(std::shared_ptr<LayoutResult> result, std::uint64_t correlationID) {
    renderable = true;
    loaded = true;
    if (correlationID == correlationID_) {
        pending = false;
        reportTileAction(TileAction::EndParse);
    }
    layoutResult = std::move(result);
    // New buckets are built without feature states.
    featureStatesApplied = false;
    // The pair is made once and kept across layouts. Snapshots share it, and their upload fills in
    // the glyph and icon textures.
    if (!atlasTextures) {
        atlasTextures = std::make_shared<TileAtlasTexturePair>();
    }
    // Buckets are checked here and again after the observer has run, which tells damage that
    // arrived with the layout from damage done during the callback.
    for (const auto& [layerID, data] : layoutResult->layerRenderData) {
        if (data.bucket)
            data.bucket->checkIntegrity();
    }
    observer.onTileChanged(*this);
    for (const auto& [layerID, data] : layoutResult->layerRenderData) {
        if (data.bucket)
            data.bucket->checkIntegrity();
    }
}

// An earlier layout stays in place and drawable after a failure. The observer hears of errors from
// outdated requests too, but these do not end the pending state.
void GeometryTile::onError(std::exception_ptr error, std::uint64_t correlationID) {
    loaded = true;
    if (correlationID == correlationID_) {
        pending = false;
        reportTileAction(TileAction::Error);
    }
    observer.onTileError(*this, std::move(error));
}

// Needs both a file source and a glyph store; otherwise no request is made. The glyphs return
// through onGlyphsAvailable, which passes them on to the worker.
void GeometryTile::getGlyphs(GlyphRequestSet glyphDependencies) {
    if (fileSource && glyphStore) {
        glyphStore->getGlyphs(*this, std::move(glyphDependencies), fileSource);
    }
}

void GeometryTile::getImages(std::pair<ImageRequestSet, std::uint64_t> imageDependencies) {
    if (imageStore_) {
        imageStore_->getImages(*this, std::move(imageDependencies));
    }
}

void GeometryTile::onGlyphsAvailable(GlyphsByFont glyphs) {
    workerRef.invoke(&TileParseWorker::onGlyphsAvailable, std::move(glyphs), ShapingResults());
}

// Passes the image request's number on unchanged and does not raise correlationID_, since the
// images belong to a parse already under way rather than to a new request.
void GeometryTile::onImagesAvailable(ImageMap icons, ImageMap patterns, ImageVersionMap versions,
                                     std::uint64_t imageCorrelationID) {
    workerRef.invoke(&TileParseWorker::onImagesAvailable, std::move(icons), std::move(patterns), std::move(versions),
                     imageCorrelationID);
}

std::unique_ptr<TileDrawData> GeometryTile::createRenderSnapshot() {
    return std::make_unique<GeometryTileDrawData>(atlasTextures, layoutResult, imageStore_);
}

// Returns whether the layout has an entry for the layer, not whether anything was replaced. New
// properties are taken only if the same paint properties are constant as before; otherwise the
// entry keeps its old ones and the result is still true.
bool GeometryTile::updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>& properties) {
    if (!layoutResult) {
        return false;
    }
    LayerRenderData* entry = layoutResult->getLayerRenderData(*properties->baseImpl);
    if (!entry) {
        return false;
    }
    if (entry->layerProperties != properties &&
        entry->layerProperties->constantPaintBits() == properties->constantPaintBits()) {
        entry->layerProperties = properties;
    }
    return true;
}

// The feature index is searched once for all layers, so the largest radius is used: radii of 3, 8
// and 5 give 8. Layers without geometry in this tile add nothing, and with no layout the padding
// is 0.
float GeometryTile::queryPadding(const std::unordered_map<std::string, const RenderLayerBase*>& layers) {
    float padding = 0;
    if (!layoutResult)
        return padding;
    for (const auto& [layerID, layer] : layers) {
        if (!layer)
            continue;
        const LayerRenderData* data = layoutResult->getLayerRenderData(*layer->baseImpl);
        if (data && data->bucket && data->bucket->hasGeometry()) {
            const float radius = data->bucket->queryRadius(*layer);
            if (radius > padding)
                padding = radius;
        }
    }
    return padding;
}

void GeometryTile::findRenderedFeatures(std::unordered_map<std::string, std::vector<QueriedFeature>>& result,
                                        const TilePointList& queryGeometry, const TransformState& transformState,
                                        const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                                        const FeatureQueryOptions& options, const mat4& projectionMatrix,
                                        const FeatureStateReader* featureStates) {
    if (!layoutResult || !layoutResult->featureIndex || !layoutResult->featureIndex->getData()) {
        return;
    }
    const float padding = queryPadding(layers);
    const WorldTileID worldID{id.wrap, id.canonical};
    mat4 tileMatrix;
    transformState.matrixFor(tileMatrix, worldID);
    mat4 positionMatrix;
    multiplyMat4(positionMatrix, projectionMatrix, tileMatrix);
    // An overscaled tile covers more screen than its canonical zoom suggests. With overscaledZ 16
    // and canonical z 14 the shift is 2 and the size 512 * 4 = 2048. Shifting a 32-bit value by 32
    // or more is undefined, so such shifts give 0.
    const std::uint32_t shift = std::uint32_t(id.overscaledZ) - id.canonical.z;
    const double tileSize = double(shift >= 32 ? 0u : (512u << shift));
    // Relative to the overscaled zoom: a map zoom of 17 over a tile at 16 gives a scale of 2.
    const double scale = std::pow(2.0, transformState.getZoom() - id.overscaledZ);
    layoutResult->featureIndex->query(result, queryGeometry, transformState, positionMatrix, tileSize, scale, options,
                                      worldID, layers, padding * transformState.maxPitchScaleFactor(), featureStates);
}

// Requires source layer names in the options; without them it logs a warning and adds nothing.
// Names for which the data has no layer are skipped.
void GeometryTile::findSourceFeatures(std::vector<QueriedFeature>& result, const SourceQueryOptions& options) {
    if (!layoutResult || !layoutResult->featureIndex || !layoutResult->featureIndex->getData()) {
        return;
    }
    if (!options.sourceLayers) {
        Logger::record(LogSeverity::Warning, LogEvent::General, "At least one sourceLayer required");
        return;
    }
    const TileData& data = *layoutResult->featureIndex->getData();
    for (const std::string& name : *options.sourceLayers) {
        if (auto layer = data.getLayer(name))
            appendSourceFeatures(result, *layer, options);
    }
}

// For data whose getLayer ignores the name, such as FeatureListTileData. The source layer names in
// the options are not consulted, so leaving them out causes no warning.
void GeometryTile::findSingleLayerSourceFeatures(std::vector<QueriedFeature>& result,
                                                 const SourceQueryOptions& options) {
    if (!layoutResult || !layoutResult->featureIndex || !layoutResult->featureIndex->getData()) {
        return;
    }
    if (auto layer = layoutResult->featureIndex->getData()->getLayer({}))
        appendSourceFeatures(result, *layer, options);
}

void GeometryTile::appendSourceFeatures(std::vector<QueriedFeature>& result, const TileDataLayer& layer,
                                        const SourceQueryOptions& options) const {
    const auto zoom = static_cast<float>(id.overscaledZ);
    const std::size_t count = layer.featureCount();
    for (std::size_t i = 0; i < count; ++i) {
        auto feature = layer.getFeature(i);
        // The filter sees the overscaled zoom, while the converted feature below is placed by the
        // canonical tile id. Without a filter every feature is added.
        if (options.filter && !(*options.filter)(style::EvaluationContext(zoom, feature.get()))) {
            continue;
        }
        result.push_back(convertTileFeature(*feature, id.canonical));
    }
}

// True only in continuous mode and during the two pending steps, that is, from markFadeRendered
// until the second placement after it.
bool GeometryTile::keepForFade() const {
    return mode == MapMode::Continuous &&
           (fadeState == FadeState::FirstFadePending || fadeState == FadeState::SecondFadePending);
}

void GeometryTile::markFadeRendered() {
    // Only a settled tile starts the sequence, so calling this on every frame does not restart a
    // fade already under way or finished.
    if (fadeState == FadeState::Settled) {
        fadeState = FadeState::FirstFadePending;
    }
}

// Moves at most one step per call. After markFadeRendered, the first placement leads to
// SecondFadePending and the second to FadeDone; in other states nothing changes.
void GeometryTile::advanceFadeAfterPlacement() {
    if (fadeState == FadeState::FirstFadePending) {
        fadeState = FadeState::SecondFadePending;
    } else if (fadeState == FadeState::SecondFadePending) {
        fadeState = FadeState::FadeDone;
    }
}

void GeometryTile::setFeatureStates(const LayerFeatureStates& states) {
    if (!layoutResult || !layoutResult->featureIndex || !layoutResult->featureIndex->getData() || states.empty()) {
        return;
    }
    // Set even if no bucket below matches a state. A new layout clears it, because its buckets
    // have to be given the states again.
    featureStatesApplied = true;
    const TileData& data = *layoutResult->featureIndex->getData();
    for (auto& [layerID, renderData] : layoutResult->layerRenderData) {
        if (!renderData.layerProperties)
            continue;
        const std::string& sourceLayer = renderData.layerProperties->baseImpl->sourceLayer;
        auto layer = data.getLayer(sourceLayer);
        if (!layer)
            continue;
        // States are grouped by source layer, so style layers drawn from the same source layer
        // receive the same set, each for its own bucket.
        auto found = states.find(sourceLayer);
        if (found == states.end() || found->second.empty())
            continue;
        if (renderData.bucket && renderData.bucket->hasGeometry()) {
            renderData.bucket->updateFeatureStates(found->second, *layer, layerID, layoutResult->patternPositions);
        }
    }
}

// The pointer is borrowed and may dangle once onLayout replaces the result; sharedFeatureIndex
// serves callers that need the index for longer.
const FeatureIndex* GeometryTile::featureIndex() const {
    return layoutResult ? layoutResult->featureIndex.get() : nullptr;
}

std::shared_ptr<FeatureIndex> GeometryTile::sharedFeatureIndex() const {
    return layoutResult ? layoutResult->featureIndex : nullptr;
}

// Null until a layout with a feature index has arrived, and also when that index holds no data.
const TileData* GeometryTile::getData() const {
    const FeatureIndex* index = featureIndex();
    return index ? index->getData() : nullptr;
}

}  // namespace vdr
