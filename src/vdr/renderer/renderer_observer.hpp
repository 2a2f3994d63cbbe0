/*
 * Declares the events a renderer reports to its host, with defaults that do nothing, so an
 * observer overrides just those it wants. Two defaults do act: the richer frame-finished overloads
 * pass on to the simpler ones, and a missing style image is answered at once.
 */
#pragma once

#include <vdr/gfx/render_statistics.hpp>
#include <vdr/text/glyph_range.hpp>
#include <vdr/util/font_stack.hpp>
#include <vdr/util/glyph.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vdr {

namespace gfx {
class ShaderRegistry;
}  // namespace gfx

// Full is reported when the frame's tree was marked as loaded, Partial otherwise.
enum class RenderMode : std::uint8_t {
    Partial = 0,
    Full = 1,
};

// The renderer's events, called on the render thread; override what you need.
class RendererObserver {
public:
    virtual ~RendererObserver() = default;

    virtual void onInvalidate() {}
    virtual void onResourceError(std::exception_ptr) {}
    virtual void onWillStartRenderingMap() {}
    virtual void onWillStartRenderingFrame() {}
    virtual void onDidFinishRenderingFrame(RenderMode, bool needsRepaint, bool placementChanged) {}
    virtual void onDidFinishRenderingFrame(RenderMode mode, bool needsRepaint, bool placementChanged,
                                           double encodingTime, double renderingTime) {
        onDidFinishRenderingFrame(mode, needsRepaint, placementChanged);
    }
    // Renderer::Impl calls this overload. By default it goes on to the one with two times and from
    // there to the one with none, so overriding any of the three is enough. An override here that
    // does not call the base cuts off the other two.
    virtual void onDidFinishRenderingFrame(RenderMode mode, bool needsRepaint, bool placementChanged,
                                           const gfx::RenderStatistics& stats) {
        onDidFinishRenderingFrame(mode, needsRepaint, placementChanged, stats.encodingTime, stats.renderingTime);
    }
    virtual void onDidFinishRenderingMap() {}
    // An override takes over the duty to call done, now or later.
    virtual void onStyleImageMissing(const std::string&, const std::function<void()>& done) { done(); }
    virtual void onRemoveUnusedStyleImages(const std::vector<std::string>&) {}
    virtual void onRegisterShaders(gfx::ShaderRegistry&) {}
    virtual void onPreCompileShader(int shaderID, int backendType, const std::string& defines) {}
    virtual void onPostCompileShader(int shaderID, int backendType, const std::string& defines) {}
    virtual void onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) {}
    virtual void onGlyphsLoaded(const FontStack&, const GlyphIdRange&) {}
    virtual void onGlyphsError(const FontStack&, const GlyphIdRange&, std::exception_ptr) {}
    virtual void onGlyphsRequested(const FontStack&, const GlyphIdRange&) {}
    virtual void onTileAction(TileAction, const OverscaledTileID&, const std::string& sourceID) {}

    // The observer that ignores everything.
    static RendererObserver& null();
};

}  // namespace vdr
