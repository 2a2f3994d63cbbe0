#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vdr {

class RenderTreeSource;
class RendererObserver;
struct UpdateParameters;
namespace gfx {
class RendererBackend;
}  // namespace gfx

// Draws frames on the host's render thread: each render turns one snapshot of
// update parameters into a render tree and runs the frame's passes over it.
class Renderer {
public:
    // Draws the style's frames through a render scene of its own; without a
    // family no glyph is drawn from a local font.
    Renderer(gfx::RendererBackend& backend, float pixelRatio,
             const std::optional<std::string>& localFontFamily = std::nullopt);
    // Draws the trees of the given source instead (tests and benchmarks).
    Renderer(gfx::RendererBackend& backend, float pixelRatio, std::unique_ptr<RenderTreeSource> scene);
    // Frees GL objects with the backend active.
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Null ignores all events.
    void setObserver(RendererObserver* observer);
    void render(const std::shared_ptr<UpdateParameters>& parameters);

    class Impl;

private:
    gfx::RendererBackend& backend;
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr
