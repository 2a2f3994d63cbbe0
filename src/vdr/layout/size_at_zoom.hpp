#pragma once

namespace vdr {

// A text or icon size provider's answer at one zoom.
struct SizeAtZoom {
    bool zoomConstant = true;
    bool featureConstant = true;
    // Between a symbol's lower and upper size.
    float t = 0;
    // The size when it is feature-constant.
    float size = 0;
};

}  // namespace vdr
