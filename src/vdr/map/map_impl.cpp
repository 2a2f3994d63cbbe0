/*
 * Connects the style, the transform and the renderer frontend: their events arrive here, adjust
 * the loading state and are mostly passed on to the host's observer and the journal. onUpdate is
 * the way out: it advances the camera transitions, gathers the current state into an
 * UpdateParameters object and hands it to the frontend. In continuous mode a finished frame calls
 * onUpdate again while a repaint or transition is pending, which keeps animations running. In the
 * still modes frames are drawn only for a pending image request, which is answered by a full frame
 * or a resource error.
 */
#include <vdr/map/map_impl.hpp>

#include <vdr/map/action_journal.hpp>
#include <vdr/map/annotation_store.hpp>
#include <vdr/map/map_observer.hpp>
#include <vdr/map/renderer_frontend.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/storage/file_source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/exception.hpp>

#include <typeinfo>

namespace vdr {

namespace {

// Tests the specific exception types in turn; anything else becomes UnknownError.
MapLoadError loadErrorKind(const std::exception& error) {
    if (dynamic_cast<const util::StyleParseException*>(&error))
        return MapLoadError::StyleParseError;
    if (dynamic_cast<const util::StyleLoadException*>(&error))
        return MapLoadError::StyleLoadError;
    if (dynamic_cast<const util::NotFoundException*>(&error))
        return MapLoadError::NotFoundError;
    return MapLoadError::UnknownError;
}

}  // namespace

// The style is built from the fileSource, pixelRatio and frontend members, and the annotation
// store from the style, so these members must be initialised in that order. The body then attaches
// this object as observer and applies the size last; an empty size makes construction throw.
Map::Impl::Impl(RendererFrontend& frontend_, MapObserver& observer_, const MapOptions& options,
                std::shared_ptr<FileSource> fileSource_)
    : observer(observer_),
      frontend(frontend_),
      transform(*this, options.constrainMode(), options.viewportMode()),
      mode(options.mapMode()),
      pixelRatio(options.pixelRatio()),
      crossSourceCollisions(options.crossSourceCollisions()),
      fileSource(std::move(fileSource_)),
      style(std::make_unique<style::Style>(fileSource, pixelRatio, frontend.getThreadPool())),
      annotationStore(std::make_unique<AnnotationStore>(*style)) {
    transform.setNorthOrientation(options.northOrientation());
    style->impl->setObserver(this);
    frontend.setObserver(*this);
    const Size size = options.size();
    transform.resize(size.width, size.height);
}

Map::Impl::~Impl() {
    frontend.reset();
    // The style must not call back into a half-destroyed map.
    if (style)
        style->impl->setObserver(nullptr);
}

// The host is told first and the journal second, if there is one. The same callable runs twice, so
// it must not move from what it captures.
template <typename Call>
void Map::Impl::forward(Call&& call) {
    call(observer);
    if (actionJournal)
        call(actionJournal->observer());
}

void Map::Impl::onUpdate() {
    TimePoint timePoint;
    if (mode != MapMode::Continuous) {
        // Still modes render nothing unless asked for an image, and then with every transition complete.
        if (!stillImageRequest)
            return;
        // The largest time point lies past the end of every transition, so the image shows final
        // values and not a moment in between.
        timePoint = TimePoint::max();
    } else {
        timePoint = Transform::steadyNow();
    }
    // Must come before the state is copied below, or the frame would show the camera as it was
    // before this time point.
    transform.advanceTransitions(timePoint);

    const style::Style::Impl& s = *style->impl;
    auto parameters = std::make_shared<UpdateParameters>();
    parameters->styleLoaded = s.isLoaded();
    parameters->mode = mode;
    parameters->pixelRatio = pixelRatio;
    parameters->debugOptions = debugOptions;
    parameters->timePoint = timePoint.time_since_epoch().count();
    parameters->transformState = transform.getState();
    parameters->glyphURL = s.getGlyphURL();
    parameters->fontFaces = s.getFontFaces();
    parameters->spritesLoaded = s.areSpritesLoaded();
    parameters->transitionOptions = s.getTransitionOptions();
    parameters->light = s.getLight().impl().shared();
    parameters->images = s.getImageImpls().shared();
    parameters->sources = s.getSourceImpls().shared();
    parameters->layers = s.getLayerImpls().shared();
    // The renderer gets a weak handle here, while the file source is shared; the map remains the
    // owner of the store.
    parameters->annotationStore = annotationStore->weakHandle();
    parameters->fileSource = fileSource;
    parameters->prefetchZoomDelta = prefetchZoomDelta;
    // Only the fact that an image is wanted is passed on; the callback stays here until a full
    // frame or an error answers it.
    parameters->stillImageRequest = bool(stillImageRequest);
    parameters->crossSourceCollisions = crossSourceCollisions;
    parameters->tileLodParameters = {tileLodMinRadius, tileLodScale, tileLodPitchThreshold};
    parameters->tileLodZoomShift = tileLodZoomShift;
    frontend.update(std::move(parameters));
}

void Map::Impl::onCameraWillChange(CameraChangeMode cameraMode) {
    forward([&](MapObserver& o) { o.onCameraWillChange(cameraMode); });
}

void Map::Impl::onCameraIsChanging() {
    forward([&](MapObserver& o) { o.onCameraIsChanging(); });
}

void Map::Impl::onCameraDidChange(CameraChangeMode cameraMode) {
    forward([&](MapObserver& o) { o.onCameraDidChange(cameraMode); });
}

void Map::Impl::onSourceChanged(style::Source& source) {
    forward([&](MapObserver& o) { o.onSourceChanged(source); });
}

void Map::Impl::onStyleLoading() {
    // Both flags change before observers are told, so a host that asks isFullyLoaded from its
    // callback gets false, not the result of the previous style.
    loading = true;
    rendererFullyLoaded = false;
    forward([&](MapObserver& o) { o.onWillStartLoadingMap(); });
}

void Map::Impl::onStyleLoaded() {
    // The style's default camera applies only if nothing has moved the camera yet. Setting the
    // flag here also means that a second style keeps the camera where it is.
    if (!cameraMutated) {
        cameraMutated = true;
        transform.jumpTo(style->impl->getDefaultCamera());
        onUpdate();
    }
    annotationStore->updateStyle();
    forward([&](MapObserver& o) { o.onDidFinishLoadingStyle(); });
}

void Map::Impl::onStyleError(std::exception_ptr error) {
    MapLoadError kind = MapLoadError::UnknownError;
    std::string message;
    // An exception_ptr can only be inspected by rethrowing it. Something not derived from
    // std::exception leaves the kind unknown and the message empty, but the failure is still
    // reported.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        kind = loadErrorKind(e);
        message = e.what();
    } catch (...) {
    }
    forward([&](MapObserver& o) { o.onDidFailLoadingMap(kind, message); });
}

void Map::Impl::onResourceError(std::exception_ptr error) {
    if (mode != MapMode::Continuous && stillImageRequest) {
        // The request is taken out and cleared before the callback runs, so the callback may start
        // the next renderStill without being told that one is in progress. The explicit null
        // matters because a moved-from std::function has an unspecified value.
        auto callback = std::move(stillImageRequest);
        stillImageRequest = nullptr;
        callback(error);
    } else if (mode == MapMode::Continuous && style->impl->isLoaded()) {
        // A failed tile or glyph range of a loaded style now counts as loaded; a map whose last
        // frame came before the failure would otherwise never draw again to learn it finished loading.
        onUpdate();
    }
}

void Map::Impl::onSpriteLoaded(const std::optional<style::Sprite>& sprite) {
    // Events that come without a sprite are dropped, here and in the next two handlers.
    if (sprite)
        forward([&](MapObserver& o) { o.onSpriteLoaded(*sprite); });
}

void Map::Impl::onSpriteError(const std::optional<style::Sprite>& sprite, std::exception_ptr error) {
    if (sprite)
        forward([&](MapObserver& o) { o.onSpriteError(*sprite, error); });
}

void Map::Impl::onSpriteRequested(const std::optional<style::Sprite>& sprite) {
    if (sprite)
        forward([&](MapObserver& o) { o.onSpriteRequested(*sprite); });
}

void Map::Impl::onInvalidate() {
    onUpdate();
}

void Map::Impl::onWillStartRenderingMap() {
    if (mode == MapMode::Continuous)
        forward([&](MapObserver& o) { o.onWillStartRenderingMap(); });
}

void Map::Impl::onWillStartRenderingFrame() {
    if (mode == MapMode::Continuous)
        forward([&](MapObserver& o) { o.onWillStartRenderingFrame(); });
}

void Map::Impl::onDidFinishRenderingFrame(RenderMode renderMode, bool needsRepaint, bool placementChanged) {
    // The shorter overloads all end in the one taking statistics; this one reports zeroed values.
    onDidFinishRenderingFrame(renderMode, needsRepaint, placementChanged, gfx::RenderStatistics{});
}

void Map::Impl::onDidFinishRenderingFrame(RenderMode renderMode, bool needsRepaint, bool placementChanged,
                                          double encodingTime, double renderingTime) {
    gfx::RenderStatistics statistics{};
    statistics.encodingTime = encodingTime;
    statistics.renderingTime = renderingTime;
    onDidFinishRenderingFrame(renderMode, needsRepaint, placementChanged, statistics);
}

void Map::Impl::onDidFinishRenderingFrame(RenderMode renderMode, bool needsRepaint, bool placementChanged,
                                          const gfx::RenderStatistics& statistics) {
    const bool full = renderMode == RenderMode::Full;
    rendererFullyLoaded = full;

    if (mode != MapMode::Continuous) {
        // A partial frame leaves the request pending, so the caller receives its image only once
        // everything is drawn.
        if (stillImageRequest && full) {
            auto callback = std::move(stillImageRequest);
            stillImageRequest = nullptr;
            callback(nullptr);
        }
        return;
    }

    const RenderFrameStatus status{renderMode, needsRepaint, placementChanged, statistics};
    forward([&](MapObserver& o) { o.onDidFinishRenderingFrame(status); });
    // A pending repaint or camera transition asks for the next frame, which leads back here and
    // forms the animation loop. Idle is reported only when neither is pending and the frame was
    // full; after a partial frame with nothing pending, the map waits for another event to update
    // it.
    if (needsRepaint || transform.isTransitioning()) {
        onUpdate();
    } else if (full) {
        forward([&](MapObserver& o) { o.onDidBecomeIdle(); });
    }
}

void Map::Impl::onDidFinishRenderingMap() {
    // The loading flag limits these notices to one round for each style load, however often the
    // renderer reports a finished map.
    if (mode != MapMode::Continuous || !loading)
        return;
    forward([&](MapObserver& o) { o.onDidFinishRenderingMap(RenderMode::Full); });
    loading = false;
    forward([&](MapObserver& o) { o.onDidFinishLoadingMap(); });
}

void Map::Impl::onStyleImageMissing(const std::string& id, const std::function<void()>& done) {
    // The host is told before done() runs, which gives it the chance to add the image within its
    // callback. done() is called even when the image already exists, so the requester is not left
    // waiting.
    if (!style->impl->getImage(id))
        forward([&](MapObserver& o) { o.onStyleImageMissing(id); });
    done();
    onUpdate();
}

void Map::Impl::onRemoveUnusedStyleImages(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        // The host alone decides; the journal is not asked.
        if (observer.onCanRemoveUnusedStyleImage(id))
            style->impl->removeImage(id);
    }
}

// From here on events are passed along in every map mode, without the continuous-mode check that
// the frame events have.
void Map::Impl::onRegisterShaders(gfx::ShaderRegistry& registry) {
    forward([&](MapObserver& o) { o.onRegisterShaders(registry); });
}

void Map::Impl::onPreCompileShader(int shaderID, int backendType, const std::string& defines) {
    forward([&](MapObserver& o) { o.onPreCompileShader(shaderID, backendType, defines); });
}

void Map::Impl::onPostCompileShader(int shaderID, int backendType, const std::string& defines) {
    forward([&](MapObserver& o) { o.onPostCompileShader(shaderID, backendType, defines); });
}

void Map::Impl::onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) {
    forward([&](MapObserver& o) { o.onShaderCompileFailed(shaderID, backendType, defines); });
}

void Map::Impl::onGlyphsLoaded(const FontStack& fonts, const GlyphIdRange& range) {
    forward([&](MapObserver& o) { o.onGlyphsLoaded(fonts, range); });
}

void Map::Impl::onGlyphsError(const FontStack& fonts, const GlyphIdRange& range, std::exception_ptr error) {
    forward([&](MapObserver& o) { o.onGlyphsError(fonts, range, error); });
}

void Map::Impl::onGlyphsRequested(const FontStack& fonts, const GlyphIdRange& range) {
    forward([&](MapObserver& o) { o.onGlyphsRequested(fonts, range); });
}

void Map::Impl::onTileAction(TileAction action, const OverscaledTileID& id, const std::string& sourceID) {
    forward([&](MapObserver& o) { o.onTileAction(action, id, sourceID); });
}

}  // namespace vdr
