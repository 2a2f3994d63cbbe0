/*
 * Turns a tile's data and style layers into buckets and a feature index on a worker, and sends
 * them to the tile as one LayoutResult. parse builds what it can at once and asks the tile for
 * glyphs and images; finalize completes the result when none of these are pending. Messages that
 * arrive after a pass only move state_, and the coalesced message the worker sends itself then
 * runs one pass for all of them. An exception in a pass goes to the tile as an error, and a set
 * obsolete_ flag abandons the work.
 */
#include <vdr/tile/tile_parse_worker.hpp>

#include <vdr/style/bucket.hpp>
#include <vdr/style/bucket_layout.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/geometry_tile.hpp>
#include <vdr/tile/layout_result.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/util/tile_data.hpp>

#include <unordered_map>

namespace vdr {

// obsolete_ refers to the caller's flag, not to a copy, so that flag must outlive the worker.
TileParseWorker::TileParseWorker(std::weak_ptr<ActorMailbox> selfMailbox, ActorHandle<GeometryTile> parent,
                                 TaggedScheduler scheduler, OverscaledTileID id, std::string sourceID,
                                 const std::atomic<bool>& obsolete, MapMode mode, float pixelRatio,
                                 bool showCollisionBoxes, std::shared_ptr<PackedTextureAtlas> textureAtlas,
                                 std::shared_ptr<const FontFaces> fontTable)
    : self_(*this, std::move(selfMailbox)),
      parent_(std::move(parent)),
      scheduler_(std::move(scheduler)),
      id_(id),
      sourceID_(std::move(sourceID)),
      obsolete_(obsolete),
      mode_(mode),
      pixelRatio_(pixelRatio),
      showCollisionBoxes_(showCollisionBoxes),
      textureAtlas_(std::move(textureAtlas)),
      fontTable_(std::move(fontTable)) {}

TileParseWorker::~TileParseWorker() {
    // Buckets may hold graphics resources: the render thread releases them.
    if (!renderData_.empty() && scheduler_.scheduler) {
        auto held = std::make_shared<LayerRenderDataMap>(std::move(renderData_));
        // The job's body is empty because its capture does the work: the buckets live until the
        // job itself is destroyed. Without a scheduler they are released here with the worker.
        scheduler_.scheduler->queueRenderJob(scheduler_.tag, [held] {});
    }
}

// Turns an exception into an onError message that carries the current correlation id. The false
// result tells callers not to call coalesce, so the worker stays in, or goes back to, Idle.
template <typename Step>
bool TileParseWorker::guarded(Step&& step) {
    try {
        step();
        return true;
    } catch (...) {
        parent_.invoke(&GeometryTile::onError, std::current_exception(), correlationID_);
        return false;
    }
}

// Messages handled before coalesced runs find a state other than Idle and just record what is
// needed, so a burst of updates costs one further pass.
void TileParseWorker::coalesce() {
    state_ = State::Coalescing;
    self_.invoke(&TileParseWorker::coalesced);
}

// New data or layers: parse now when idle, else once the running pass ends.
void TileParseWorker::parseOrMarkNeeded() {
    switch (state_) {
        case State::Idle:
            if (guarded([this] { parse(); }))
                coalesce();
            break;
        case State::Coalescing:
        case State::NeedsSymbolLayout:
            // This outranks NeedsSymbolLayout, since parse ends by calling finalize and so covers
            // both.
            state_ = State::NeedsParse;
            break;
        case State::NeedsParse:
            break;
    }
}

// The inputs are replaced at once even when parsing has to wait. Three calls during Coalescing
// therefore lead to a single parse, with the third call's data and correlation id.
void TileParseWorker::setData(std::unique_ptr<const TileData> data, std::set<std::string> availableImages,
                              std::uint64_t correlationID) {
    data_ = std::move(data);
    correlationID_ = correlationID;
    availableImages_ = std::move(availableImages);
    parseOrMarkNeeded();
}

void TileParseWorker::setLayers(LayerSnapshots layers, std::set<std::string> availableImages,
                                std::uint64_t correlationID) {
    layers_ = std::move(layers);
    correlationID_ = correlationID;
    availableImages_ = std::move(availableImages);
    parseOrMarkNeeded();
}

// With data and layers gone, parse and finalize return early until both have been set again. A
// pass that was due for symbol layout becomes a parse, which then does nothing.
void TileParseWorker::reset(std::uint64_t correlationID) {
    layers_.reset();
    data_.reset();
    correlationID_ = correlationID;
    switch (state_) {
        case State::Coalescing:
        case State::NeedsSymbolLayout:
            state_ = State::NeedsParse;
            break;
        case State::Idle:
        case State::NeedsParse:
            break;
    }
}

void TileParseWorker::setCollisionDebug(bool showCollisionBoxes, std::uint64_t correlationID) {
    showCollisionBoxes_ = showCollisionBoxes;
    correlationID_ = correlationID;
    switch (state_) {
        // When no result is pending, the last one has been sent along with its buckets, so the new
        // flag needs a full parse.
        case State::Idle:
            // With a result still waiting for glyphs or images, the flag is
            // taken up by the finalize that follows them.
            if (!pendingResult_ && guarded([this] { parse(); }))
                coalesce();
            break;
        case State::Coalescing:
            // coalesced later chooses between finalize and parse by whether a result is still
            // pending.
            state_ = State::NeedsSymbolLayout;
            break;
        case State::NeedsParse:
        case State::NeedsSymbolLayout:
            break;
    }
}

void TileParseWorker::onDependenciesChanged() {
    // A pass without symbol layouts still waits for the glyphs an earlier pass asked for (pending ids
    // persist), so their arrival must finish its result too.
    if (layouts_.empty() && !pendingResult_) {
        return;
    }
    switch (state_) {
        case State::Idle:
            if (guarded([this] { finalize(); }))
                coalesce();
            break;
        case State::Coalescing:
            state_ = State::NeedsSymbolLayout;
            break;
        case State::NeedsParse:
        case State::NeedsSymbolLayout:
            break;
    }
}

// Runs the work noted since the last pass. For example, one setData parses and leaves Coalescing,
// and a second one marks NeedsParse. This call then parses and sends another message, which finds
// Coalescing and returns the worker to Idle.
void TileParseWorker::coalesced() {
    bool ok = true;
    switch (state_) {
        case State::Idle:
            return;
        case State::Coalescing:
            state_ = State::Idle;
            return;
        case State::NeedsParse:
            ok = guarded([this] { parse(); });
            break;
        case State::NeedsSymbolLayout:
            ok = guarded([this] {
                // finalize moves the pending result away, so a null pointer means nothing is left
                // to finish and everything must be rebuilt.
                if (pendingResult_) {
                    finalize();
                } else {
                    parse();
                }
            });
            break;
    }
    // No coalesced message is pending after a failure: start over from Idle.
    if (ok) {
        coalesce();
    } else {
        state_ = State::Idle;
    }
}

// Takes in glyphs for font stacks matched by hash, then completes the shaping of layouts that need
// a second pass. Glyphs add to glyphMap_ across answers, whereas images replace their maps whole.
void TileParseWorker::onGlyphsAvailable(GlyphsByFont glyphs, ShapingResults shapingResults) {
    for (auto& [hash, byID] : glyphs) {
        auto& stored = glyphMap_[hash];
        for (auto& [fontStack, pendingIDs] : pendingGlyphDependencies_.glyphs) {
            if (hashFontStack(fontStack) != hash) {
                continue;
            }
            for (auto& [glyphID, glyph] : byID) {
                // The id is struck off even if its glyph turns out empty, or finalize would wait
                // for it forever. Ids that are not pending, such as repeats, are skipped.
                if (pendingIDs.erase(glyphID) == 0) {
                    continue;
                }
                // True for 0x00020000, whose low 16 bits are zero and whose high part is 2; false
                // for 0x00020041, whose low part is 0x41. The former stops being pending but is
                // not stored.
                const bool typedWithoutCodeUnit = (glyphID & 0xffffu) == 0 && (glyphID >> 16) != 0;
                // An empty slot is not kept: a range that failed may still
                // arrive, and the next layout asks for it again.
                if (!typedWithoutCodeUnit && glyph) {
                    stored[glyphID] = glyph;
                }
            }
        }
    }
    // Face runs are rebuilt before labels are prepared; a failure is the tile's.
    if (!shapingResults.empty() && !guarded([&] {
            for (auto& layout : layouts_) {
                if (layout->needsSecondPass())
                    layout->completeShaping(shapingResults);
            }
        })) {
        // Without the pending result and its layouts, a later answer cannot finalize labels whose
        // shaping failed halfway.
        pendingResult_.reset();
        layouts_.clear();
        return;
    }
    onDependenciesChanged();
}

void TileParseWorker::onImagesAvailable(ImageMap icons, ImageMap patterns, ImageVersionMap versions,
                                        std::uint64_t imageCorrelationID) {
    // Each image request raises the id, so when request 4 has followed request 3, the answer to 3
    // is dropped and the wait for 4 goes on.
    if (imageCorrelationID != imageCorrelationID_) {
        return;
    }
    iconMap_ = std::move(icons);
    patternMap_ = std::move(patterns);
    versionMap_ = std::move(versions);
    pendingImageDependencies_.clear();
    onDependenciesChanged();
}

// Needs both data and layers, whichever comes first; until then it returns without a result. A
// fresh pass discards the buckets and layouts of one that was still waiting.
void TileParseWorker::parse() {
    if (!data_ || !layers_) {
        return;
    }
    renderData_.clear();
    layouts_.clear();
    const TileData* data = data_->get();
    // The index gets its own clone because data_ is kept for later passes. The data may be set and
    // still be null: the loop below then builds nothing, and an empty result goes to the tile.
    pendingResult_ = std::make_unique<FeatureIndex>(data ? data->clone() : nullptr);
    pendingResult_->getGrid().cellReserve = 8;

    // Layers that can share a layout form one group, in the order of their first layer.
    std::vector<LayerPropertyGroup> groups;
    std::unordered_map<std::string, std::size_t> groupByKey;
    groupByKey.reserve(layers_->size());
    for (const auto& layer : *layers_) {
        // The map holds each key's position in groups. Keys a, b, a give positions 0 and 1, and
        // the third layer joins group 0.
        auto [it, inserted] = groupByKey.try_emplace(style::layoutGroupingKey(*layer->baseImpl), groups.size());
        if (inserted)
            groups.emplace_back();
        groups[it->second].push_back(layer);
    }

    GlyphRequestSet glyphDependencies;
    ImageRequestSet imageDependencies;
    const CanonicalTileID& canonical = id_.canonical;
    const auto zoom = static_cast<float>(id_.overscaledZ);
    const style::LayerRegistry& registry = style::LayerRegistry::get();

    for (const LayerPropertyGroup& group : groups) {
        // Giving up here skips the requests and finalize, so the tile gets no result from this
        // pass.
        if (obsolete_.load()) {
            return;
        }
        if (!data) {
            continue;
        }
        // The first layer's source layer, type and filter stand for the whole group, so layers
        // that differ in them must not share a grouping key.
        const style::Layer::Impl& leader = *group.front()->baseImpl;
        const BucketParameters parameters{id_, mode_, pixelRatio_, leader.getTypeInfo()};
        std::unique_ptr<TileDataLayer> sourceLayer = data->getLayer(leader.sourceLayer);
        if (!sourceLayer) {
            continue;
        }
        std::vector<std::string> layerIDs;
        layerIDs.reserve(group.size());
        for (const auto& layer : group)
            layerIDs.push_back(layer->baseImpl->id);
        pendingResult_->setLayerIds(leader.id, std::move(layerIDs));

        if (leader.getTypeInfo()->layout == 0) {
            const LayoutParameters layoutParameters{parameters, glyphDependencies, imageDependencies, availableImages_,
                                                    fontTable_};
            auto layout = registry.createLayout(layoutParameters, std::move(sourceLayer), group);
            if (!layout)
                continue;
            // A layout that needs glyphs or images waits in layouts_ for finalize; one that needs
            // neither gets its bucket now, with no pattern positions.
            if (layout->hasDependencies()) {
                layouts_.push_back(std::move(layout));
            } else {
                layout->createBucket({}, *pendingResult_, renderData_, firstLoad_, showCollisionBoxes_, canonical);
            }
            continue;
        }

        std::shared_ptr<Bucket> bucket = registry.createBucket(parameters, group);
        if (!bucket)
            continue;
        const ImagePositions noImages;
        const PatternLayerMap noPatterns;
        const std::size_t count = sourceLayer->featureCount();
        // The flag is read before each feature, so a large source layer does not hold up an
        // obsolete tile. The same index i goes to the bucket and to the feature index, which keeps
        // the two in step.
        for (std::size_t i = 0; !obsolete_.load() && i < count; ++i) {
            std::unique_ptr<TileDataFeature> feature = sourceLayer->getFeature(i);
            if (!leader.filter(style::EvaluationContext(zoom, feature.get(), &canonical))) {
                continue;
            }
            const GeometryCollection& geometries = feature->getGeometries();
            bucket->insertFeature(*feature, geometries, noImages, noPatterns, i, canonical);
            pendingResult_->insert(geometries, static_cast<std::uint32_t>(i), leader.sourceLayer, leader.id);
        }
        // An empty bucket gets no entry, so these layers are absent from the tile's render data.
        if (!bucket->hasGeometry()) {
            continue;
        }
        // All layers of the group share one bucket, each paired with its own properties.
        for (const auto& layer : group) {
            renderData_.emplace(layer->baseImpl->id, LayerRenderData{bucket, layer});
        }
    }

    // The requests come first because they fill the pending sets that finalize checks. With
    // nothing pending, the result leaves in this same pass.
    requestGlyphs(glyphDependencies);
    requestImages(imageDependencies);
    finalize();
}

void TileParseWorker::requestGlyphs(const GlyphRequestSet& collected) {
    for (const auto& [fontStack, ids] : collected.glyphs) {
        const auto stored = glyphMap_.find(hashFontStack(fontStack));
        for (const GlyphId glyphID : ids) {
            // Only glyphs not yet stored are asked for: with 65 and 66 stored and 65 and 67
            // needed, just 67 is added. Ids pending from earlier passes stay in the set.
            if (stored == glyphMap_.end() || stored->second.count(glyphID) == 0) {
                pendingGlyphDependencies_.glyphs[fontStack].insert(glyphID);
            }
        }
    }
    for (const auto& [fontStack, byType] : collected.textRuns) {
        for (const auto& [type, runs] : byType) {
            pendingGlyphDependencies_.textRuns[fontStack][type].insert(runs.begin(), runs.end());
        }
    }
    if (!pendingGlyphDependencies_.glyphs.empty()) {
        parent_.invoke(&GeometryTile::getGlyphs, pendingGlyphDependencies_);
    }
}

void TileParseWorker::requestImages(const ImageRequestSet& collected) {
    // Replaces what an earlier pass was waiting for, unlike the glyph set, which grows.
    pendingImageDependencies_ = collected;
    if (!pendingImageDependencies_.empty()) {
        ++imageCorrelationID_;
        parent_.invoke(&GeometryTile::getImages, std::make_pair(pendingImageDependencies_, imageCorrelationID_));
    }
}

bool TileParseWorker::hasPendingGlyphs() const {
    for (const auto& [fontStack, ids] : pendingGlyphDependencies_.glyphs) {
        // A font stack keeps its entry after its last glyph has arrived, so each set has to be
        // looked at; an empty map is not the test.
        if (!ids.empty())
            return true;
    }
    return false;
}

// Can be called after every answer: it returns until the last glyph and image are in, then builds
// the label buckets and sends the result. Moving pendingResult_ out marks the pass as done.
void TileParseWorker::finalize() {
    if (!data_ || !layers_ || !pendingResult_ || hasPendingGlyphs() || !pendingImageDependencies_.empty()) {
        return;
    }
    IconAtlasGroup iconAtlas;
    if (textureAtlas_) {
        iconAtlas = textureAtlas_->uploadIconsAndPatterns(iconMap_, patternMap_, versionMap_);
    }
    GlyphAtlasGroup glyphAtlas;
    if (!layouts_.empty()) {
        if (textureAtlas_) {
            glyphAtlas = textureAtlas_->uploadGlyphs(glyphMap_);
        }
        for (auto& layout : layouts_) {
            if (obsolete_.load()) {
                if (textureAtlas_) {
                    // No result will carry these handles to the tile, so the atlas entries taken
                    // above are given back here.
                    textureAtlas_->removeTextures(glyphAtlas.handles, glyphAtlas.texture);
                    textureAtlas_->removeTextures(iconAtlas.handles, iconAtlas.texture);
                }
                return;
            }
            layout->prepareLabels(glyphMap_, glyphAtlas.positions, iconMap_, iconAtlas.iconPositions);
            // Layouts left without labels produce no bucket.
            if (layout->hasLabels()) {
                layout->createBucket(iconAtlas.patternPositions, *pendingResult_, renderData_, firstLoad_,
                                     showCollisionBoxes_, id_.canonical);
            }
        }
        layouts_.clear();
    }
    // Cleared only by a pass that gets this far, so one that is abandoned or still waiting leaves
    // the next to count as the first load.
    firstLoad_ = false;

    auto result = std::make_shared<LayoutResult>();
    result->layerRenderData = std::move(renderData_);
    // A moved-from map has no guaranteed content; clearing it keeps old buckets from the next pass
    // and the destructor.
    renderData_.clear();
    result->featureIndex = std::shared_ptr<FeatureIndex>(std::move(pendingResult_));
    result->glyphAtlas = std::move(glyphAtlas);
    // The position maps are taken out before iconAtlas itself is moved, since afterwards they
    // would go with it.
    result->iconPositions = std::move(iconAtlas.iconPositions);
    result->patternPositions = std::move(iconAtlas.patternPositions);
    result->iconAtlas = std::move(iconAtlas);
    result->textureAtlas = textureAtlas_;
    // The render thread lets go of the last reference, since the buckets may
    // hold graphics resources. Its share is queued before the tile can take
    // the result: the tile may upload it and be gone, with its context and
    // the last run of its render jobs, before this thread goes on.
    if (scheduler_.scheduler)
        scheduler_.scheduler->queueRenderJob(scheduler_.tag, [result] {});
    // A tile destroyed meanwhile drops the message here, on the worker.
    parent_.invoke(&GeometryTile::onLayout, std::move(result), correlationID_);
}

}  // namespace vdr
