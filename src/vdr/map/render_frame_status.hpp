#pragma once

#include <vdr/gfx/render_statistics.hpp>
#include <vdr/renderer/renderer_observer.hpp>

namespace vdr {

// What the map tells its observer about one finished frame.
struct RenderFrameStatus {
    RenderMode mode = RenderMode::Partial;
    // Transitions, fading or placement want another frame.
    bool needsRepaint = false;
    bool placementChanged = false;
    gfx::RenderStatistics statistics;
};

}  // namespace vdr
