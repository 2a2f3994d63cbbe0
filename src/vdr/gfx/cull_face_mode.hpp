/*
 * Bundles face culling state for comparison; side and winding count towards equality even while
 * culling is off.
 */
#pragma once

#include <vdr/gfx/types.hpp>

namespace vdr::gfx {

struct CullFaceMode {
    bool enabled = false;
    CullFaceSideType side = CullFaceSideType::Back;
    CullFaceWindingType winding = CullFaceWindingType::CounterClockwise;

    static CullFaceMode disabled() { return {}; }
    friend bool operator==(const CullFaceMode&, const CullFaceMode&) = default;
};

}  // namespace vdr::gfx
