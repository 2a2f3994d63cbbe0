/*
 * Speeds up repeated point-in-ring tests by sorting a ring's edges into bands of y. Construction
 * walks the ring to find its range, to measure the index, to count edges per band and to fill the
 * bands; a query then toggles inside and outside over the edges of one band. If the index would be
 * too large, queries walk the whole ring instead. It holds pointers to the vertices, so they must
 * outlive it.
 */
#include <vdr/geometry/ring_locator.hpp>

#include <algorithm>
#include <cmath>

#include <vdr/geometry/correction_budget.hpp>

namespace vdr::geometry {

namespace {

// The answer of one edge (q, q's next) for p, as the walk of
// locateIntegerPoint gives it: boundary, a flip of the state, or nothing.
enum class EdgeAnswer { None, Flip, Boundary };

// Casts a ray from p toward greater x. A vertex at p's own y counts with the greater-y side, so a
// ray through a vertex shared by two edges is not counted twice. Only the end n is compared with
// p, as q is the end of the edge before.
EdgeAnswer edgeAnswer(WidePoint p, const RingVertex* q) {
    const RingVertex* n = q->next;
    if (n->y == p.y && (n->x == p.x || (q->y == p.y && (n->x > p.x) == (q->x < p.x)))) {
        return EdgeAnswer::Boundary;
    }
    if ((q->y < p.y) != (n->y < p.y)) {
        const bool qRight = q->x >= p.x;
        const bool nRight = n->x > p.x;
        if (qRight && nRight) {
            return EdgeAnswer::Flip;
        }
        if (qRight != nRight) {
            // The edge spans p's x, so the cross product decides. For p (2,2), q (0,0), n (6,4) d
            // is -4 + 8 = 4 and y grows, so the edge passes right of p and flips.
            const double d = static_cast<double>(q->x - p.x) * static_cast<double>(n->y - p.y) -
                             static_cast<double>(n->x - p.x) * static_cast<double>(q->y - p.y);
            if (d == 0.0) {
                return EdgeAnswer::Boundary;
            }
            if ((d > 0) == (n->y > q->y)) {
                return EdgeAnswer::Flip;
            }
        }
    }
    return EdgeAnswer::None;
}

}  // namespace

RingLocator::RingLocator(const RingVertex* start) : start_(start) {
    std::size_t count = 0;
    minY_ = maxY_ = start->y;
    const RingVertex* v = start;
    do {
        ++count;
        minY_ = std::min(minY_, v->y);
        maxY_ = std::max(maxY_, v->y);
        v = v->next;
    } while (v != start);
    chargeWork(ringWalkWork * count);
    // An edge only answers for points within its closed y range: a band holds
    // every edge whose range meets it.
    const std::int64_t span = std::int64_t(maxY_) - minY_ + 1;
    const std::int64_t bandCount = std::clamp<std::int64_t>(std::int64_t(count / 4), 1, span);
    // Rounding up keeps the last y inside the last band. For 400 vertices over y 0 to 999 there
    // are 100 bands of height 10, and y = 25 falls in band 2.
    bandHeight_ = (span + bandCount - 1) / bandCount;
    const auto bandOf = [&](std::int32_t y) { return std::size_t((std::int64_t(y) - minY_) / bandHeight_); };
    std::vector<std::uint32_t> sizes(std::size_t(bandCount) + 1, 0);
    std::size_t total = 0;
    v = start;
    do {
        const std::int32_t y0 = std::min(v->y, v->next->y), y1 = std::max(v->y, v->next->y);
        total += bandOf(y1) - bandOf(y0) + 1;
        v = v->next;
    } while (v != start);
    chargeWork(ringWalkWork * count);
    // Long edges across many bands would make the index larger than the walk it saves.
    if (total > 16 * count) {
        // The bands stay empty, which makes indexed() false.
        return;
    }
    v = start;
    do {
        const std::int32_t y0 = std::min(v->y, v->next->y), y1 = std::max(v->y, v->next->y);
        for (std::size_t b = bandOf(y0); b <= bandOf(y1); ++b) {
            // Counting one place further on makes the running sum below turn each entry into its
            // band's start.
            ++sizes[b + 1];
        }
        v = v->next;
    } while (v != start);
    for (std::size_t b = 1; b < sizes.size(); ++b) {
        sizes[b] += sizes[b - 1];
    }
    // Copied before filling, because the fill moves the starts in sizes forward.
    bands_ = sizes;
    edges_.resize(total);
    v = start;
    do {
        const std::int32_t y0 = std::min(v->y, v->next->y), y1 = std::max(v->y, v->next->y);
        for (std::size_t b = bandOf(y0); b <= bandOf(y1); ++b) {
            edges_[sizes[b]++] = v;
        }
        v = v->next;
    } while (v != start);
    chargeWork(total);
}

PointLocation RingLocator::locate(WidePoint p) const {
    if (!indexed()) {
        return locateIntegerPoint(p, start_);
    }
    // This also keeps the band number within the index.
    if (p.y < minY_ || p.y > maxY_) {
        return PointLocation::Outside;
    }
    const std::size_t band = std::size_t((std::int64_t(p.y) - minY_) / bandHeight_);
    bool inside = false;
    const std::uint32_t begin = bands_[band], end = bands_[band + 1];
    chargeWork(end - begin + 1);
    for (std::uint32_t i = begin; i < end; ++i) {
        switch (edgeAnswer(p, edges_[i])) {
            case EdgeAnswer::Boundary:
                return PointLocation::OnBoundary;
            case EdgeAnswer::Flip:
                inside = !inside;
                break;
            case EdgeAnswer::None:
                break;
        }
    }
    return inside ? PointLocation::Inside : PointLocation::Outside;
}

bool ringContainsRing(OutputRing* inner, OutputRing* outer, const RingLocator& outerLocator) {
    return ringContainsRingWith(inner, outer, [&outerLocator](WidePoint p) { return outerLocator.locate(p); });
}

}  // namespace vdr::geometry
