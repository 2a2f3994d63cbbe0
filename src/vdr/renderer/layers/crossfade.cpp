/*
 * Turns the zoom fraction and the time since the last integer zoom into pattern scales and a mix
 * factor.
 */
#include <vdr/renderer/layers/crossfade.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

CrossfadeParameters crossfadeFor(const style::PropertyEvaluationParameters& parameters) {
    const float z = parameters.zoom;
    const float fraction = z - std::floor(z);
    const auto& history = parameters.zoomHistory;
    // Stays 1, a finished fade, when the duration is zero, which also avoids dividing by it.
    float d = 1;
    if (parameters.defaultFadeDuration > 0) {
        const double elapsed = double(parameters.now - history.lastIntegerZoomTime);
        d = float(std::min(1.0, elapsed / double(parameters.defaultFadeDuration)));
    }
    // At z 14.25 and d 0.5 this branch mixes 0.625, the other 0.875.
    if (z > history.lastIntegerZoom)
        return {2.0f, 1.0f, fraction + (1.0f - fraction) * d};
    return {0.5f, 1.0f, 1.0f - (1.0f - d) * fraction};
}

}  // namespace vdr
