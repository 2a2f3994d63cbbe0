#pragma once

#include <vdr/gfx/types.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace vdr {

class LayerGroupBase;
class RenderTree;
class RenderTreeSource;
struct FrameDrawContext;
namespace gfx {
class Context;
class OffscreenSurface;
class Texture2D;
class UploadPass;
}  // namespace gfx

// An offscreen surface with layer groups of its own: layers that need an
// intermediate image draw into it before the main pass, and other drawables
// sample its texture. Render thread only.
class RenderTarget {
public:
    using LayerGroups = std::map<std::int32_t, std::shared_ptr<LayerGroupBase>>;

    RenderTarget(gfx::Context& context, std::uint32_t width, std::uint32_t height, gfx::TextureChannelDataType type);
    // The groups go before the surface they draw into.
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    gfx::OffscreenSurface& getOffscreenSurface() { return *surface; }
    // The surface's texture, sampled by the layers that own the target.
    std::shared_ptr<gfx::Texture2D> getTexture();
    // By the group's layer index; an occupied index is taken over only with `replace`.
    bool addLayerGroup(std::shared_ptr<LayerGroupBase> group, bool replace);
    // Empty when no group has that index.
    std::shared_ptr<LayerGroupBase> getLayerGroup(std::int32_t layerIndex) const;
    const LayerGroups& getLayerGroups() const { return layerGroups; }

    void upload(gfx::UploadPass& pass);
    // Runs the groups' tweakers, then draws them opaque first into its own pass, and presents it.
    // A surface that cannot be bound (an attachment this GL cannot draw into) draws nothing from then on.
    void render(RenderTreeSource& scene, const RenderTree& tree, FrameDrawContext& frame);
    // False once the surface failed to bind: what samples its texture should not draw.
    bool isUsable() const { return usable; }

private:
    gfx::Context& context;
    std::unique_ptr<gfx::OffscreenSurface> surface;
    LayerGroups layerGroups;
    bool usable = true;
};

}  // namespace vdr
