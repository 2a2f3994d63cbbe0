/*
 * Works out which map tiles cover a camera view or a geographic box, and how many a box takes.
 * coveringTiles walks the tile quadtree of seven world copies, drops nodes outside the view
 * frustum and may keep coarser tiles far from the centre. coveringTilesForBounds projects the
 * box's corners, scans it as two triangles row by row, then sorts, removes duplicates and splits
 * columns into wrap and tile. tileCountForBounds gets its number by arithmetic, without listing
 * tiles.
 */
#include <vdr/util/tile_cover.hpp>

#include <vdr/util/axis_aligned_box.hpp>
#include <vdr/util/saturating_cast.hpp>
#include <vdr/util/tile_projection.hpp>
#include <vdr/util/view_frustum.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

namespace util {

// Tiles of 512 pixels keep the zoom, and each halving adds 1. At zoom 3.6 with 256-pixel tiles z
// is 4.6, which gives 5 for Raster and Video and 4 for the other kinds.
std::int32_t coverZoom(double zoom, style::SourceType type, std::uint16_t tileSize) {
    const double z = zoom + std::log(512.0 / tileSize) / std::log(2.0);
    if (type == style::SourceType::Raster || type == style::SourceType::Video) {
        return saturatingCast<std::int32_t>(std::round(z));
    }
    return saturatingCast<std::int32_t>(std::floor(z));
}

namespace {

// A quadtree node. x and y count tiles at the node's own zoom, while box is in tile units of the
// target zoom. fullyVisible passes to the children, which then skip the frustum tests.
struct CoverNode {
    AxisAlignedBox box;
    std::uint8_t zoom;
    std::uint32_t x;
    std::uint32_t y;
    std::int16_t wrap;
    bool fullyVisible;
};

struct CoverResult {
    OverscaledTileID id;
    double sqrDist;
};

}  // namespace

std::vector<OverscaledTileID> coveringTiles(const TileCoverParameters& parameters, std::uint8_t z,
                                            std::optional<std::uint8_t> overscaledZ) {
    const TransformState& state = parameters.transformState;
    const double n = std::pow(2.0, z);
    const double worldSize = state.getScale() * 512.0;
    const double pitch = state.getPitch();
    // The overscaled zoom can't fall below z.
    const std::uint8_t targetOverscaledZ = std::max(z, overscaledZ.value_or(z));
    const bool flippedY = state.getViewportMode() == ViewportMode::FlippedY;

    const Size size = state.getSize();
    const TileCoordinate c = state.screenCoordinateToTileCoordinate({size.width * 0.5, size.height * 0.5}, z);
    const vec3 centerPoint{c.x, c.y, 0};

    const ViewFrustum frustum =
        ViewFrustum::fromInverseProjection(state.getInvertedProjectionMatrix(), worldSize, z, flippedY);

    const double radius = parameters.tileLodMinRadius > 1 ? parameters.tileLodMinRadius : 1;

    std::vector<CoverNode> stack;
    // Taking one node and adding four children grows the stack by three a level: 7 roots at z 22
    // need at most 73 places.
    stack.reserve(128);
    auto pushRoot = [&](std::int16_t wrap) {
        // Each world copy is n tiles wide: at z 2, wrap -1 spans x from -4 to 0.
        stack.push_back({AxisAlignedBox({wrap * n, 0, 0}, {(wrap + 1) * n, n, 0}), 0, 0, 0, wrap, false});
    };
    // Wrap 0 last, so that it is walked first.
    for (std::int16_t wrap : {-1, 1, -2, 2, -3, 3, 0})
        pushRoot(wrap);

    std::vector<CoverResult> results;
    while (!stack.empty()) {
        CoverNode node = stack.back();
        stack.pop_back();

        if (!node.fullyVisible) {
            const BoxTestResult r = frustum.testBox(node.box);
            if (r == BoxTestResult::Separate)
                continue;
            node.fullyVisible = r == BoxTestResult::Contains;
        }

        bool emit = node.zoom == z;
        if (!emit) {
            const vec3 d = node.box.axisDistances(centerPoint);
            const double distance = std::max({d[0], d[1], d[2]});
            // The allowed distance grows with the node's size. With radius 1, a node one level
            // above z splits up to a scaled distance of 1, and one three levels above up to 1 + 8
            // - 2 = 7. At or below the pitch threshold every visible node splits, so all tiles end
            // at z.
            const bool split = distance * parameters.tileLodScale <= radius + std::pow(2.0, z - node.zoom) - 2 ||
                               pitch <= parameters.tileLodPitchThreshold;
            emit = !split;
        }

        if (emit) {
            // The first test left this box undecided, so the exact test may still drop it.
            if (!node.fullyVisible && frustum.testBoxExact(node.box, true) == BoxTestResult::Separate) {
                continue;
            }
            const double dx = node.x + node.wrap * n + 0.5 - c.x;
            const double dy = node.y + 0.5 - c.y;
            // Overscaling applies to tiles at z alone: with z 14 and overscaledZ 16, a tile at 14
            // gets 16, but one kept at 12 stays at 12.
            results.push_back({OverscaledTileID{node.zoom == z ? targetOverscaledZ : node.zoom, node.wrap,
                                                CanonicalTileID{node.zoom, node.x, node.y}},
                               dy * dy + dx * dx});
            continue;
        }

        for (int i = 0; i < 4; ++i) {
            // The order must match quarter(i): child 3 of tile (1, 2) is tile (3, 5).
            stack.push_back({node.box.quarter(i), std::uint8_t(node.zoom + 1), 2 * node.x + std::uint32_t(i % 2),
                             2 * node.y + std::uint32_t(i / 2), node.wrap, node.fullyVisible});
        }
    }

    std::sort(results.begin(), results.end(),
              [](const CoverResult& a, const CoverResult& b) { return a.sqrDist < b.sqrDist; });
    std::vector<OverscaledTileID> ids;
    ids.reserve(results.size());
    for (const auto& r : results)
        ids.push_back(r.id);
    return ids;
}

}  // namespace util

// Web Mercator position in tile units, with y growing southward. Latitude is clamped because the
// projection runs to infinity at the poles. Longitude is not wrapped: at z 1, 0 degrees gives x 1,
// and 540 gives x 4, beyond the first world.
Point<double> projectToTile(const GeoPoint& point, std::int32_t z) {
    const double lat = std::clamp(point.latitude(), -maxMercatorLatitude, maxMercatorLatitude);
    const double k = std::pow(2.0, z) / 360.0;
    return {k * (point.longitude() + 180.0),
            k * (180.0 -
                 std::log(std::tan(lat * std::numbers::pi / 360.0 + std::numbers::pi / 4)) * 180.0 / std::numbers::pi)};
}

// Orders the end points by y, so dy is never negative; a level edge has dy 0.
ScanEdge::ScanEdge(const Point<double>& a, const Point<double>& b) {
    const bool keep = a.y <= b.y;
    const Point<double>& p = keep ? a : b;
    const Point<double>& q = keep ? b : a;
    x0 = p.x;
    y0 = p.y;
    x1 = q.x;
    y1 = q.y;
    dx = x1 - x0;
    dy = y1 - y0;
}

// Visits the rows shared by a long edge e0 and a shorter edge e1 that meets it at one end. Both
// need a dy other than 0, since the slopes divide by it.
void scanSpans(ScanEdge e0, ScanEdge e1, std::int32_t rowLimit, const ScanLineVisitor& visitor) {
    const double y0 = std::max(0.0, std::floor(e1.y0));
    const double y1 = std::min(double(rowLimit), std::ceil(e1.y1));

    // Keep e0 on the left of e1.
    if (e0.x0 == e1.x0 && e0.y0 == e1.y0) {
        // The edges start together, so they are compared at the row where e1 ends.
        if (e0.x0 + e1.dy / e0.dy * e0.dx < e1.x1)
            std::swap(e0, e1);
    } else {
        // Otherwise they are compared at the row where e1 starts.
        if (e0.x1 - e1.dy / e0.dy * e0.dx < e1.x0)
            std::swap(e0, e1);
    }

    const double m0 = e0.dx / e0.dy;
    const double m1 = e1.dx / e1.dy;
    // From here e1 gives the span's first column and e0 its end. Each is taken at whichever side
    // of the row reaches farthest out, so partly touched columns count. If e0 runs from (2, 0) to
    // (4, 4), row 0 is read at y 1, where x is 2.5, and ends before column 3.
    const double d0 = e0.dx > 0 ? 1 : 0;
    const double d1 = e1.dx < 0 ? 1 : 0;
    for (double y = y0; y < y1; ++y) {
        const double x0 = e0.x0 + m0 * std::max(0.0, std::min(e0.dy, y + d0 - e0.y0));
        const double x1 = e1.x0 + m1 * std::max(0.0, std::min(e1.dy, y + d1 - e1.y0));
        visitor(util::saturatingCast<std::int32_t>(std::floor(x1)), util::saturatingCast<std::int32_t>(std::ceil(x0)),
                std::int32_t(y));
    }
}

void scanTriangle(const Point<double>& a, const Point<double>& b, const Point<double>& c, std::int32_t rowLimit,
                  const ScanLineVisitor& visitor) {
    ScanEdge ab(a, b);
    ScanEdge bc(b, c);
    ScanEdge ca(c, a);
    // ca ends up spanning the most rows.
    if (ab.dy > bc.dy)
        std::swap(ab, bc);
    if (ab.dy > ca.dy)
        std::swap(ab, ca);
    if (bc.dy > ca.dy)
        std::swap(bc, ca);
    // A level edge has no rows and would divide by zero in scanSpans.
    if (ab.dy != 0)
        scanSpans(ca, ab, rowLimit, visitor);
    if (bc.dy != 0)
        scanSpans(ca, bc, rowLimit, visitor);
}

namespace {}  // namespace

GeoBounds mercatorLimitedBounds(const GeoBounds& b) {
    const GeoPoint south(std::max(b.south(), -maxMercatorLatitude), b.west());
    GeoBounds h(south, south);
    h.extend(GeoPoint(std::min(b.north(), maxMercatorLatitude), b.east()));
    return h;
}

// Division rounding down, since C++ rounds toward zero: with 4 tiles, column -1 gives -1, -4 gives
// -1 and -5 gives -2.
std::int64_t wrapOfColumn(std::int64_t x, std::int64_t tiles) {
    return x >= 0 ? x / tiles : (x - tiles + 1) / tiles;
}

std::vector<WorldTileID> coveringTilesForBounds(const GeoBounds& b, std::uint8_t z) {
    if (b.north() < -maxMercatorLatitude || b.south() > maxMercatorLatitude || b.north() < b.south() ||
        b.west() > b.east()) {
        return {};
    }
    const GeoBounds h = mercatorLimitedBounds(b);
    const Point<double> nw = projectToTile(h.northwest(), z);
    const Point<double> ne = projectToTile(h.northeast(), z);
    const Point<double> se = projectToTile(h.southeast(), z);
    const Point<double> sw = projectToTile(h.southwest(), z);
    const Point<double> c = projectToTile(GeoPoint((h.south() + h.north()) / 2, (h.west() + h.east()) / 2), z);

    struct Entry {
        std::int32_t x;
        std::int32_t y;
        double sqrDist;
    };
    std::vector<Entry> entries;
    entries.reserve(8);
    const std::int64_t tiles = std::int64_t(1) << z;
    const ScanLineVisitor visitor = [&](std::int32_t x0, std::int32_t x1, std::int32_t y) {
        if (y < 0 || y > tiles)
            return;
        for (std::int32_t x = x0; x < x1; ++x) {
            const double dx = x + 0.5 - c.x;
            const double dy = y + 0.5 - c.y;
            entries.push_back({x, y, dy * dy + dx * dx});
        }
    };
    // From z 31 on, the row count no longer fits in 32 bits.
    const auto rowLimit = std::int32_t(std::min<std::int64_t>(tiles, INT32_MAX));
    scanTriangle(nw, ne, se, rowLimit, visitor);
    scanTriangle(se, sw, nw, rowLimit, visitor);

    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& e) {
        // Ties are broken by x and y so that equal tiles end up adjacent, which std::unique needs.
        if (a.sqrDist != e.sqrDist)
            return a.sqrDist < e.sqrDist;
        if (a.x != e.x)
            return a.x < e.x;
        return a.y < e.y;
    });
    // The diagonal shared by the two triangles is visited twice.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& e) { return a.x == e.x && a.y == e.y; }),
                  entries.end());

    std::vector<WorldTileID> ids;
    ids.reserve(entries.size());
    for (const auto& e : entries) {
        const std::int64_t wrap = wrapOfColumn(e.x, tiles);
        const std::int64_t y = std::clamp<std::int64_t>(e.y, 0, tiles - 1);
        // With 4 tiles a row, column 5 becomes wrap 1, x 1, and column -1 becomes wrap -1, x 3.
        ids.push_back({std::int16_t(wrap), CanonicalTileID{z, std::uint32_t(e.x - wrap * tiles), std::uint32_t(y)}});
    }
    return ids;
}

std::uint64_t tileCountForBounds(const GeoBounds& b, std::uint8_t z) {
    if (z == 0)
        return 1;
    const Point<double> sw = projectToTile(b.southwest(), z);
    const Point<double> ne = projectToTile(b.northeast(), z);
    const double tiles = std::pow(2.0, z);
    const double x1 = std::floor(sw.x);
    // An east edge exactly on a border leaves out the column beyond it: 2.0 gives 1, and 2.3 gives
    // 2.
    double x2 = std::ceil(ne.x) - 1;
    // A box without width on a column border touches the column east of it; only
    // a box given west of its east edge wraps.
    if (b.west() <= b.east())
        x2 = std::max(x2, x1);
    const double y1 = std::clamp(std::floor(sw.y), 0.0, tiles - 1);
    const double y2 = std::clamp(std::floor(ne.y), 0.0, tiles - 1);
    // At z 2, a box from column 3 across the antimeridian to column 0 gives (4 - 3) + 0 = 1, hence
    // two columns.
    const double dx = x1 > x2 ? (tiles - x1) + x2 : x2 - x1;
    // Tile rows grow southward, so the south row y1 is the larger.
    const double dy = y1 - y2;
    // A box over the antimeridian reaches the same columns from both sides: each counts once.
    return util::saturatingCast<std::uint64_t>(std::min(dx + 1, tiles) * (dy + 1));
}

}  // namespace vdr
