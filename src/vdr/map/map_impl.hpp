/*
 * Receives what one map's camera, style and renderer report, and keeps in a single object the
 * state those reports concern. Three observer interfaces meet here, so a handler for one kind of
 * event can read what another left behind, such as the style or the loading flags. State is held
 * in plain members without a lock, which is why all calls have to arrive on one thread. Events for
 * the host leave through forward.
 */
#pragma once

#include <vdr/map/map.hpp>
#include <vdr/map/transform.hpp>
#include <vdr/map/transform_observer.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/style/style_observer.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace vdr {

// Held here only by pointer or reference, so the names are enough for this header.
class ActionJournal;
class AnnotationStore;
class FileSource;
class MapObserver;

// The engine map's state and its side of the camera, style and renderer
// events. Map thread only; the frontend brings renderer events here.
class Map::Impl final : public TransformObserver, public style::StyleObserver, public RendererObserver {
public:
    // The frontend and the observer are kept as references and must outlive this object; the file
    // source is shared.
    Impl(RendererFrontend& frontend, MapObserver& observer, const MapOptions& options,
         std::shared_ptr<FileSource> fileSource);
    // Defined where ActionJournal and AnnotationStore are complete types, since deleting through
    // their unique_ptr needs the full type.
    ~Impl() override;

    // Builds the frame's parameters and hands them to the frontend.
    void onUpdate() override;

    // Transform events.
    void onCameraWillChange(CameraChangeMode mode) override;
    void onCameraIsChanging() override;
    void onCameraDidChange(CameraChangeMode mode) override;

    // Style events.
    void onSourceChanged(style::Source& source) override;
    void onStyleLoading() override;
    void onStyleLoaded() override;
    // An exception_ptr shows its type only when rethrown, so telling the MapLoadError kinds apart
    // takes a rethrow and a catch.
    void onStyleError(std::exception_ptr error) override;
    // From the style and from the renderer.
    void onResourceError(std::exception_ptr error) override;
    // The optional may be empty, while MapObserver's counterpart takes a plain Sprite: test it
    // before dereferencing.
    void onSpriteLoaded(const std::optional<style::Sprite>& sprite) override;
    void onSpriteError(const std::optional<style::Sprite>& sprite, std::exception_ptr error) override;
    void onSpriteRequested(const std::optional<style::Sprite>& sprite) override;

    // Renderer events.
    void onInvalidate() override;
    void onWillStartRenderingMap() override;
    void onWillStartRenderingFrame() override;
    // Three overloads carry growing detail about a finished frame, while MapObserver has one form
    // that takes a RenderFrameStatus.
    void onDidFinishRenderingFrame(RenderMode mode, bool needsRepaint, bool placementChanged) override;
    void onDidFinishRenderingFrame(RenderMode mode, bool needsRepaint, bool placementChanged, double encodingTime,
                                   double renderingTime) override;
    void onDidFinishRenderingFrame(RenderMode mode, bool needsRepaint, bool placementChanged,
                                   const gfx::RenderStatistics& statistics) override;
    void onDidFinishRenderingMap() override;
    // MapObserver's counterpart takes only the id, so the host is never handed done.
    void onStyleImageMissing(const std::string& id, const std::function<void()>& done) override;
    // The renderer names a whole batch, whereas MapObserver is asked about one image at a time.
    void onRemoveUnusedStyleImages(const std::vector<std::string>& ids) override;
    void onRegisterShaders(gfx::ShaderRegistry& registry) override;
    void onPreCompileShader(int shaderID, int backendType, const std::string& defines) override;
    void onPostCompileShader(int shaderID, int backendType, const std::string& defines) override;
    void onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) override;
    void onGlyphsLoaded(const FontStack& fonts, const GlyphIdRange& range) override;
    void onGlyphsError(const FontStack& fonts, const GlyphIdRange& range, std::exception_ptr error) override;
    void onGlyphsRequested(const FontStack& fonts, const GlyphIdRange& range) override;
    void onTileAction(TileAction action, const OverscaledTileID& id, const std::string& sourceID) override;

    // The host's observer, then the journal's when there is one.
    template <typename Call>
    void forward(Call&& call);

    MapObserver& observer;
    RendererFrontend& frontend;
    std::unique_ptr<ActionJournal> actionJournal;
    // Destroyed in reverse: the still callback first, the transform last.
    Transform transform;
    const MapMode mode;
    const float pixelRatio;
    const bool crossSourceCollisions;
    std::uint32_t debugOptions = 0;
    // Declared before style and annotationStore, so this reference is released after both are
    // gone.
    std::shared_ptr<FileSource> fileSource;
    std::unique_ptr<style::Style> style;
    std::unique_ptr<AnnotationStore> annotationStore;
    bool cameraMutated = false;
    std::uint8_t prefetchZoomDelta = 4;
    bool loading = false;
    bool rendererFullyLoaded = false;
    StillImageCallback stillImageRequest;
    double tileLodMinRadius = 3.0;
    double tileLodScale = 1.0;
    double tileLodPitchThreshold = 1.0471975511965976;
    double tileLodZoomShift = 0.0;
};

}  // namespace vdr
