#pragma once

#include <vdr/gfx/draw_mode.hpp>
#include <vdr/gfx/segment.hpp>

#include <memory>
#include <vector>

namespace vdr::gfx {

// A segment as a backend keeps it in a drawable: the record and the draw mode,
// plus whatever GPU objects the backend attaches.
class DrawSegment {
public:
    DrawSegment(DrawMode mode_, const Segment& segment_) : mode(mode_), segment(segment_) {}
    virtual ~DrawSegment() = default;
    DrawSegment(const DrawSegment&) = delete;
    DrawSegment& operator=(const DrawSegment&) = delete;

    const DrawMode& getMode() const { return mode; }
    const Segment& getSegment() const { return segment; }

protected:
    DrawMode mode;
    Segment segment;
};
using DrawSegmentList = std::vector<std::unique_ptr<DrawSegment>>;

}  // namespace vdr::gfx
