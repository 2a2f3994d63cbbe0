#pragma once

#include <vdr/gfx/types.hpp>

namespace vdr::gfx {

struct DepthMode {
    CompareFunction func = CompareFunction::Always;
    bool mask = false;
    float rangeNear = 0;
    float rangeFar = 1;

    // No test and no writes.
    static DepthMode disabled() { return {}; }
    friend bool operator==(const DepthMode&, const DepthMode&) = default;
};

}  // namespace vdr::gfx
