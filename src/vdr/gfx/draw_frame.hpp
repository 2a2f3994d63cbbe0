#pragma once

#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/stencil_mode.hpp>

#include <cstdint>

namespace vdr {
struct WorldTileID;
}  // namespace vdr

namespace vdr::gfx {

// What a drawable asks of the frame it is drawn in: the renderer's per-frame
// draw context implements it. Render thread only.
class DrawFrame {
public:
    virtual ~DrawFrame() = default;

    // The depth mode of a sublayer of the layer being drawn.
    virtual DepthMode depthModeForSublayer(std::uint8_t sublayer, bool writeMask) const = 0;
    virtual DepthMode depthModeFor3D() const = 0;
    // Clips to the tile's own area through its stencil id (0 when it has none).
    virtual StencilMode stencilModeForClipping(const WorldTileID& tile) const = 0;
};

}  // namespace vdr::gfx
