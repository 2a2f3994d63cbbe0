#pragma once

#include <cstdint>
#include <vector>

#include <vdr/geometry/ring_model.hpp>
#include <vdr/geometry/ring_tree.hpp>

namespace vdr::geometry {

// Locates many points in one ring whose loop does not change meanwhile: the
// ring's edges are kept in horizontal bands, so a point meets only the edges
// of its band, with the answers of locateIntegerPoint.
class RingLocator {
public:
    explicit RingLocator(const RingVertex* start);

    // False when the ring's edges span too many bands to be worth an index.
    bool indexed() const { return !bands_.empty(); }
    PointLocation locate(WidePoint p) const;

private:
    const RingVertex* start_;
    std::int32_t minY_ = 0;
    std::int32_t maxY_ = 0;
    std::int64_t bandHeight_ = 1;
    std::vector<std::uint32_t> bands_;      // start of each band in edges_, and the end
    std::vector<const RingVertex*> edges_;  // the first vertex of each edge, band by band
};

// ringContainsRing with the outer ring's points located through its locator.
bool ringContainsRing(OutputRing* inner, OutputRing* outer, const RingLocator& outerLocator);

}  // namespace vdr::geometry
