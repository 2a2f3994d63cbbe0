/*
 * Breaks a geometry into chains of edges whose y never falls, files each under the tile row of its
 * lowest point, then sweeps the rows towards larger y. The constructor does the splitting and
 * prepares the first row. For each row nextRow activates the chains that begin there, scanRow
 * measures the columns each one crosses, and nextRow merges these into disjoint spans, which next
 * hands out tile by tile and countRest only adds up. Both advance the same tileX, tileY and spans,
 * so a walk runs forward only, and spans must be used up or cleared before nextRow runs again.
 */
#include <vdr/util/covering_tile_walker.hpp>

#include <vdr/util/saturating_cast.hpp>
#include <vdr/util/tile_cover.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <map>
#include <vector>

namespace vdr {

namespace {

using TilePointD = Point<double>;

// Holds at least two points: addPoint doubles its point and addSequence skips shorter runs, so xAt
// has an edge to read.
struct CoverBound {
    // From the lowest y to the highest.
    std::vector<TilePointD> points;
    // Kept between rows, so edges that end by the row's lower border are passed once and not
    // looked at again.
    std::uint32_t currentEdge = 0;
    // True when the bound runs towards larger y in the input order.
    bool winding = false;

    std::uint32_t edgeCount() const { return std::uint32_t(points.size() - 1); }

    // Clamps y to the current edge, so an edge that starts inside the row yields its start point.
    // For an edge from (2, 0.5) to (4, 2.5), y 0 gives 2, y 1 gives 2.5 and y 3 gives 4.
    double xAt(double y) const {
        const TilePointD& p0 = points[currentEdge];
        const TilePointD& p1 = points[currentEdge + 1];
        if (p1.x == p0.x)
            return p0.x;
        // Has to precede the interpolation, which would divide by zero on a flat edge.
        if (p1.y == p0.y)
            return p0.y < y ? p1.x : p0.x;
        if (p0.y > y)
            return p0.x;
        if (p1.y < y)
            return p1.x;
        return p0.x + (p1.x - p0.x) / (p1.y - p0.y) * (y - p0.y);
    }
};

// Covers the columns from start up to, but not including, end.
struct Span {
    std::int32_t start;
    std::int32_t end;
    bool winding = false;
};

}  // namespace

class CoveringTileWalker::Impl {
public:
    Impl(const GeoGeometry& geometry, std::int32_t zoom_, bool project_);

    // A chain can run on below the bottom row, so the row test is needed to end the walk there.
    bool hasNext() const { return !spans.empty() && tileX < spans.front().end && std::int64_t(tileY) < tiles; }
    std::optional<WorldTileID> next();
    std::uint64_t countRest();

private:
    // Chains that begin above the map join row 0; those that begin at or below its bottom edge are
    // filed under row tiles, where hasNext stops. With 8 tiles, -0.5 gives 0 and 9 gives 8.
    std::uint32_t rowOf(double y) const {
        return util::saturatingCast<std::uint32_t>(std::floor(std::clamp(y, 0.0, double(tiles))));
    }
    // The coordinates swap places: x holds the longitude, while GeoPoint takes the latitude first.
    TilePointD toTile(const TilePointD& p) const { return project ? projectToTile(GeoPoint(p.y, p.x), zoom) : p; }
    void addPoint(const TilePointD& p);
    void addSequence(const std::vector<TilePointD>& sequence, bool isClosed);
    void addBound(CoverBound bound);
    void nextRow();
    void scanRow(std::uint32_t y, std::vector<Span>& out);

    // Has to stay declared before tiles, whose initialiser reads this clamped value.
    std::int32_t zoom;
    bool project;
    std::int64_t tiles;
    // Set for polygons, where nextRow also fills the columns between chains.
    bool closed = false;
    std::map<std::uint32_t, std::vector<CoverBound>> rows;
    // Points into rows; moving a walker moves only the pointer to its Impl, so this stays valid.
    std::map<std::uint32_t, std::vector<CoverBound>>::iterator currentRow;
    std::vector<CoverBound> activeBounds;
    std::deque<Span> spans;
    std::vector<Span> rowSpans;
    std::uint32_t tileY = 0;
    std::int32_t tileX = 0;
};

CoveringTileWalker::Impl::Impl(const GeoGeometry& geometry, std::int32_t zoom_, bool project_)
    : zoom(std::clamp(zoom_, 0, util::maximumTileZoom)), project(project_), tiles(std::int64_t(1) << zoom) {
    using namespace ostrel::util;
    geometry.match([&](const EmptyGeometry&) {}, [&](const Point<double>& p) { addPoint(p); },
                   [&](const LineString<double>& line) { addSequence(line, false); },
                   [&](const Polygon<double>& polygon) {
                       closed = true;
                       for (const auto& ring : polygon)
                           addSequence(ring, true);
                   },
                   [&](const MultiPoint<double>& points) {
                       for (const auto& p : points)
                           addPoint(p);
                   },
                   [&](const MultiLineString<double>& lines) {
                       for (const auto& line : lines)
                           addSequence(line, false);
                   },
                   [&](const MultiPolygon<double>& polygons) {
                       closed = true;
                       for (const auto& polygon : polygons) {
                           for (const auto& ring : polygon)
                               addSequence(ring, true);
                       }
                   },
                   // The members of a collection are not walked.
                   [&](const MultiGeometry<double>&) {});

    currentRow = rows.begin();
    if (rows.empty())
        return;
    nextRow();
    if (!spans.empty())
        tileX = spans.front().start;
}

void CoveringTileWalker::Impl::addBound(CoverBound bound) {
    rows[rowOf(bound.points.front().y)].push_back(std::move(bound));
}

void CoveringTileWalker::Impl::addPoint(const TilePointD& p) {
    const TilePointD t = toTile(p);
    // The doubled point makes one edge without length, so scanRow needs no special case; x 3.2
    // covers column 3.
    addBound(CoverBound{{t, t}, 0, false});
}

void CoveringTileWalker::Impl::addSequence(const std::vector<TilePointD>& sequence, bool isClosed) {
    std::vector<TilePointD> pts;
    pts.reserve(sequence.size() + 1);
    for (const auto& p : sequence)
        pts.push_back(toTile(p));
    // A line or ring of a single point has no edge and adds no tile.
    if (pts.size() < 2)
        return;

    if (isClosed) {
        // Start at a local minimum, so that every bound begins at its lowest point.
        const std::size_t n = pts.size();
        // Starting halfway up a slope would cut it into two chains of equal winding, and nextRow
        // would count one crossing twice in the row of the cut. A ring with the same y throughout
        // has no such vertex and stays as given.
        std::optional<std::size_t> start;
        for (std::size_t i = 0; i < n; ++i) {
            const TilePointD& prev = i == 0 ? pts[n - 2] : pts[i - 1];
            const TilePointD& next = i == n - 1 ? pts[1] : pts[i + 1];
            if (pts[i].y <= prev.y && pts[i].y < next.y) {
                start = i;
                break;
            }
        }
        if (start) {
            std::size_t s = *start;
            // The repeated closing point goes before the rotation, or it would end up inside the
            // ring as a duplicate; the push_back below closes the ring at its new start.
            if (pts.front() == pts.back()) {
                pts.pop_back();
                if (s == pts.size())
                    s = 0;
            }
            std::rotate(pts.begin(), pts.begin() + std::ptrdiff_t(s), pts.end());
            pts.push_back(pts.front());
        }
    }

    const std::size_t n = pts.size();
    // Neighbouring runs share the vertex k where they turn: y values 1, 3, 2 give a rising chain
    // of the first two points and a falling one of the last two. k == n marks the end, hence the
    // limit to n - 1 for stop.
    std::size_t k = 0;
    while (k < n) {
        // Upward run, ending at a local maximum or the last point.
        std::size_t first = k;
        while (true) {
            if (k + 1 >= n) {
                k = n;
                break;
            }
            // Equal y counts as rising here and not as falling below, so a flat edge lands in
            // exactly one chain.
            if (pts[k].y <= pts[k + 1].y) {
                ++k;
            } else {
                break;
            }
        }
        std::size_t stop = std::min(k, n - 1);
        if (stop > first) {
            addBound(
                CoverBound{{pts.begin() + std::ptrdiff_t(first), pts.begin() + std::ptrdiff_t(stop) + 1}, 0, true});
        }
        if (k >= n)
            break;

        // Downward run, stored reversed so that it starts at its lowest y.
        first = k;
        while (true) {
            if (k + 1 >= n) {
                k = n;
                break;
            }
            if (pts[k].y > pts[k + 1].y) {
                ++k;
            } else {
                break;
            }
        }
        stop = std::min(k, n - 1);
        if (stop > first) {
            CoverBound bound{{pts.begin() + std::ptrdiff_t(first), pts.begin() + std::ptrdiff_t(stop) + 1}, 0, false};
            std::reverse(bound.points.begin(), bound.points.end());
            addBound(std::move(bound));
        }
    }
}

void CoveringTileWalker::Impl::scanRow(std::uint32_t y, std::vector<Span>& out) {
    out.clear();
    const double row = y;
    for (auto& b : activeBounds) {
        // Inverted limits let the first take set both ends.
        Span span{INT_MAX, INT_MIN, b.winding};
        auto take = [&](double x) {
            span.start = std::min(span.start, util::saturatingCast<std::int32_t>(std::floor(x)));
            span.end = std::max(span.end, util::saturatingCast<std::int32_t>(std::ceil(x)));
        };
        // A chain from (2.5, 0.5) to (4.5, 2.5) takes x 2.5 and 3 in row 0, 3 and 4 in row 1, 4
        // and 4.5 in row 2, so its spans are 2-3, 3-4 and 4-5. An inner vertex is taken as the
        // start of the edge after it; only the last point needs a take of its own.
        while (b.currentEdge < b.edgeCount()) {
            take(b.xAt(row));
            if (b.points[b.currentEdge + 1].y > row + 1) {
                // The edge continues into the next row.
                take(b.xAt(row + 1));
                break;
            }
            if (b.currentEdge + 1 == b.edgeCount())
                take(b.points[b.currentEdge + 1].x);
            ++b.currentEdge;
        }
        out.push_back(span);
    }
    // Done after the spans are collected, so a chain still counts in the row where it ends. One
    // that comes from above and ends at y 5 exactly leaves with row 4 and does not touch row 5.
    std::erase_if(activeBounds,
                  [&](const CoverBound& b) { return b.currentEdge == b.edgeCount() && b.points.back().y <= row + 1; });
    // The merge in nextRow compares each span only with the running one, so it depends on this
    // order.
    std::sort(out.begin(), out.end(),
              [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
}

void CoveringTileWalker::Impl::nextRow() {
    if (currentRow != rows.end()) {
        // With no active chain the walk jumps over the empty rows. Otherwise tileY grows by one
        // per row, so it cannot pass the key of a waiting row.
        if (activeBounds.empty() && currentRow->first > tileY)
            tileY = currentRow->first;
        if (tileY == currentRow->first) {
            activeBounds.insert(activeBounds.end(), currentRow->second.begin(), currentRow->second.end());
            ++currentRow;
        }
    }

    scanRow(tileY, rowSpans);
    // Leaves spans empty, which hasNext takes as the end of the walk.
    if (rowSpans.empty())
        return;

    // A point or a vertical line on a column border makes a span without width; it still
    // touches the column east of the border, and an empty span would end the whole walk.
    auto queue = [&](Span span) {
        if (span.end == span.start)
            ++span.end;
        spans.push_back(span);
    };
    Span running{rowSpans.front().start, rowSpans.front().end};
    int winding = rowSpans.front().winding ? 1 : -1;
    for (std::size_t i = 1; i < rowSpans.size(); ++i) {
        const Span& s = rowSpans[i];
        // Open shapes split at each gap, polygons only where the winding is back to 0, outside
        // their area. Spans 0-1 up, 3-4 down, 8-9 up and 12-13 down become 0-4 and 8-13, leaving
        // out columns 4 to 7 of a hole. A hole that runs the same way round as its outer ring
        // would be filled.
        if ((!closed || winding == 0) && s.start > running.end && s.end >= running.end) {
            queue(running);
            running.start = s.start;
        }
        winding += s.winding ? 1 : -1;
        running.end = std::max(running.end, s.end);
    }
    queue(running);
}

std::optional<WorldTileID> CoveringTileWalker::Impl::next() {
    if (!hasNext())
        return std::nullopt;

    const std::int64_t x = tileX;
    // Columns may lie outside 0 to tiles - 1 in other world copies. With 4 tiles, column -1 in
    // wrap -1 becomes canonical column 3.
    const std::int64_t wrap = wrapOfColumn(x, tiles);
    const WorldTileID id{std::int16_t(wrap), CanonicalTileID{std::uint8_t(zoom), std::uint32_t(x - wrap * tiles),
                                                             std::uint32_t(std::min<std::int64_t>(tileY, tiles - 1))}};

    ++tileX;
    // Moves on to the next span or row at once, so hasNext is already right before the following
    // call.
    if (tileX >= spans.front().end) {
        spans.pop_front();
        if (!spans.empty()) {
            tileX = spans.front().start;
        } else {
            ++tileY;
            nextRow();
            if (!spans.empty())
                tileX = spans.front().start;
        }
    }
    return id;
}

// Row by row, without visiting the tiles: a large area at a high zoom has more
// than can be walked one by one. A column reached again from another world copy
// of the same row counts once.
std::uint64_t CoveringTileWalker::Impl::countRest() {
    std::uint64_t count = 0;
    while (hasNext()) {
        const std::int64_t rowStart = tileX;
        for (const auto& span : spans) {
            // Leaves out the columns that next has already returned from a row in progress.
            const std::int64_t from = std::max<std::int64_t>(span.start, tileX);
            // Limits the row to one world width from its first column: with 4 tiles, a span 0-6
            // adds 4.
            const std::int64_t to = std::min<std::int64_t>(span.end, rowStart + tiles);
            if (to > from)
                count += std::uint64_t(to - from);
        }
        // nextRow appends to spans, so the counted ones have to go first.
        spans.clear();
        ++tileY;
        nextRow();
        if (!spans.empty())
            tileX = spans.front().start;
    }
    return count;
}

namespace {

// The corners are already tile coordinates, so the walker built from this ring must not project
// them again.
GeoGeometry boxRing(const GeoBounds& b, std::int32_t zoom) {
    const GeoBounds h = mercatorLimitedBounds(b);
    const auto sw = projectToTile(h.southwest(), zoom);
    const auto nw = projectToTile(h.northwest(), zoom);
    const auto ne = projectToTile(h.northeast(), zoom);
    const auto se = projectToTile(h.southeast(), zoom);
    return Polygon<double>{LinearRing<double>{sw, nw, ne, se, sw}};
}

}  // namespace

// Clamps the zoom as Impl does, so the ring and the row count belong to the same zoom.
CoveringTileWalker::CoveringTileWalker(const GeoBounds& bounds, std::int32_t zoom)
    : impl(std::make_unique<Impl>(boxRing(bounds, std::clamp(zoom, 0, util::maximumTileZoom)), zoom, false)) {}

CoveringTileWalker::CoveringTileWalker(const GeoGeometry& geometry, std::int32_t zoom, bool project)
    : impl(std::make_unique<Impl>(geometry, zoom, project)) {}

// Defaulted here because destroying the pointer needs the complete Impl. A moved-from walker may
// only be assigned to or destroyed.
CoveringTileWalker::~CoveringTileWalker() = default;
CoveringTileWalker::CoveringTileWalker(CoveringTileWalker&&) noexcept = default;
CoveringTileWalker& CoveringTileWalker::operator=(CoveringTileWalker&&) noexcept = default;

bool CoveringTileWalker::hasNext() const {
    return impl->hasNext();
}

std::optional<WorldTileID> CoveringTileWalker::next() {
    return impl->next();
}

std::uint64_t CoveringTileWalker::countRest() {
    return impl->countRest();
}

// Takes degrees; an empty geometry or a collection gives 0.
std::uint64_t tileCountForGeometry(const GeoGeometry& geometry, std::int32_t zoom) {
    return CoveringTileWalker(geometry, zoom, true).countRest();
}

}  // namespace vdr
