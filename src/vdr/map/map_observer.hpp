#pragma once

#include <vdr/map/map_load_error.hpp>
#include <vdr/map/render_frame_status.hpp>
#include <vdr/map/transform_observer.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/style/sprite.hpp>
#include <vdr/util/font_stack.hpp>
#include <vdr/util/tile_id.hpp>

#include <exception>
#include <string>

namespace vdr {

namespace gfx {
class ShaderRegistry;
}  // namespace gfx
namespace style {
class Source;
}  // namespace style

// The engine map's events; every default does nothing, so an implementer
// overrides what it needs. Called on the map thread.
class MapObserver : public TransformObserver {
public:
    ~MapObserver() override = default;

    // Serves maps whose host observes nothing.
    static MapObserver& nullObserver();

    virtual void onWillStartLoadingMap() {}
    virtual void onDidFinishLoadingMap() {}
    virtual void onDidFailLoadingMap(MapLoadError, const std::string&) {}
    virtual void onWillStartRenderingFrame() {}
    virtual void onDidFinishRenderingFrame(const RenderFrameStatus&) {}
    virtual void onWillStartRenderingMap() {}
    virtual void onDidFinishRenderingMap(RenderMode) {}
    virtual void onDidFinishLoadingStyle() {}
    virtual void onSourceChanged(style::Source&) {}
    virtual void onDidBecomeIdle() {}
    virtual void onStyleImageMissing(const std::string&) {}
    // Whether the style may drop an image that no layer uses any more.
    virtual bool onCanRemoveUnusedStyleImage(const std::string&) { return true; }
    virtual void onRegisterShaders(gfx::ShaderRegistry&) {}
    virtual void onPreCompileShader(int shaderID, int backendType, const std::string& defines) {}
    virtual void onPostCompileShader(int shaderID, int backendType, const std::string& defines) {}
    virtual void onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) {}
    virtual void onGlyphsLoaded(const FontStack&, const GlyphIdRange&) {}
    virtual void onGlyphsError(const FontStack&, const GlyphIdRange&, std::exception_ptr) {}
    virtual void onGlyphsRequested(const FontStack&, const GlyphIdRange&) {}
    virtual void onTileAction(TileAction, const OverscaledTileID&, const std::string& sourceID) {}
    virtual void onSpriteLoaded(const style::Sprite&) {}
    virtual void onSpriteError(const style::Sprite&, std::exception_ptr) {}
    virtual void onSpriteRequested(const style::Sprite&) {}
};

}  // namespace vdr
