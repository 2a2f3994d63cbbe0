/*
 * Judges corrected tile polygons against a reference region computed independently with GEOS. The
 * input rings become an even-odd region by XOR of one trapezoid per edge, while the output rings
 * are checked for shape, grouped into polygons by orientation and tested for validity. The two
 * regions may then differ only in a narrow band around the input edges. The area functions run the
 * same region builders alone, and the remaining helpers generate, load and print ring sets. Each
 * public GEOS entry point creates its own context before any geometry, so that reverse destruction
 * order frees geometries while their handle is still alive.
 */
#include "polygon_judge.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace vdr::test {

namespace {

// Discards GEOS notices and errors, so failures show up only through return values such as a null
// geometry or a validity result other than 1.
void ignoreMessage(const char*, void*) {}

struct Context {
    GEOSContextHandle_t h;
    Context() : h(GEOS_init_r()) {
        GEOSContext_setNoticeMessageHandler_r(h, ignoreMessage, nullptr);
        GEOSContext_setErrorMessageHandler_r(h, ignoreMessage, nullptr);
    }
    ~Context() { GEOS_finish_r(h); }
};

// Sole owner of one GEOS geometry together with the handle needed to destroy it. A null geometry
// is allowed and is how a failed GEOS call arrives here.
struct Geom {
    GEOSContextHandle_t h = nullptr;
    GEOSGeometry* g = nullptr;
    Geom(GEOSContextHandle_t h_, GEOSGeometry* g_) : h(h_), g(g_) {}
    Geom(Geom&& o) noexcept : h(o.h), g(o.g) { o.g = nullptr; }
    Geom(const Geom&) = delete;
    // Swapping hands the old geometry to the expiring source, whose destructor frees it. This is
    // what lets a variable be reassigned from an expression that reads its own current geometry.
    Geom& operator=(Geom&& o) noexcept {
        std::swap(g, o.g);
        std::swap(h, o.h);
        return *this;
    }
    ~Geom() {
        if (g) {
            GEOSGeom_destroy_r(h, g);
        }
    }
    GEOSGeometry* release() {
        GEOSGeometry* r = g;
        g = nullptr;
        return r;
    }
};

// Builds a GEOS ring that the caller owns, or returns null when fewer than 4 coordinates result.
// With close set, the first point is appended unless the ring already ends on it, so the ring must
// not be empty. Three distinct points A, B, C become A, B, C, A and pass, while A, B, A is already
// closed, stays at 3 and gives null.
GEOSGeometry* makeRing(GEOSContextHandle_t h, const TilePointList& ring, bool close) {
    std::vector<double> xy;
    for (const auto& p : ring) {
        xy.push_back(p.x);
        xy.push_back(p.y);
    }
    if (close && !(ring.front() == ring.back())) {
        xy.push_back(ring.front().x);
        xy.push_back(ring.front().y);
    }
    const unsigned n = static_cast<unsigned>(xy.size() / 2);
    if (n < 4) {
        return nullptr;
    }
    // The ring takes ownership of the sequence, so it is not destroyed here.
    GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(h, xy.data(), n, 0, 0);
    return GEOSGeom_createLinearRing_r(h, seq);
}

// Keeps only the polygons of a geometry (MakeValid may leave lines and points).
Geom polygonalPart(GEOSContextHandle_t h, const GEOSGeometry* g) {
    // Walks nested collections with an explicit stack. The children still belong to g, so each
    // polygon is cloned before the new multipolygon takes ownership of it.
    std::vector<GEOSGeometry*> parts;
    std::vector<const GEOSGeometry*> stack{g};
    while (!stack.empty()) {
        const GEOSGeometry* c = stack.back();
        stack.pop_back();
        const int type = GEOSGeomTypeId_r(h, c);
        if (type == GEOS_POLYGON) {
            parts.push_back(GEOSGeom_clone_r(h, c));
        } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
            for (int i = 0, n = GEOSGetNumGeometries_r(h, c); i < n; ++i) {
                stack.push_back(GEOSGetGeometryN_r(h, c, i));
            }
        }
    }
    GEOSGeometry* mp =
        GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, parts.data(), static_cast<unsigned>(parts.size()));
    // Overlapping pieces are merged so later overlays get valid input.
    GEOSGeometry* u = GEOSUnaryUnion_r(h, mp);
    // The union is a separate geometry, so the multipolygon and the clones inside it can go.
    GEOSGeom_destroy_r(h, mp);
    return Geom(h, u);
}

// The exact even-odd region: a point lies inside when a vertical ray from it
// toward a line below every ring crosses an odd number of edges, that is when
// it lies in an odd number of the trapezoids between the edges and that line.
// Edges traversed twice cancel, unlike in MakeValid.
Geom evenOddRegion(GEOSContextHandle_t h, const GeometryCollection& input) {
    int base = 0;
    bool any = false;
    for (const auto& ring : input) {
        for (const auto& p : ring) {
            base = any ? std::min(base, static_cast<int>(p.y)) : p.y;
            any = true;
        }
    }
    // One unit below the lowest point keeps every trapezoid side at least 1 high. For the square
    // (0,0), (4,0), (4,4), (0,4) the base is -1: the bottom edge gives a 4 by 1 box and the top
    // edge a 4 by 5 box, and their XOR is the square's area of 16.
    base -= 1;
    std::vector<Geom> pieces;
    for (const auto& ring : input) {
        if (ring.size() < 2) {
            continue;
        }
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const auto& a = ring[i];
            // The modulo adds the closing edge of an open ring. In a ring that repeats its first
            // point, that edge has equal x at both ends and is skipped below.
            const auto& b = ring[(i + 1) % ring.size()];
            // A vertical edge spans no width, so its trapezoid would have no area.
            if (a.x == b.x) {
                continue;
            }
            const double xy[] = {double(a.x),  double(a.y), double(b.x),  double(b.y), double(b.x),
                                 double(base), double(a.x), double(base), double(a.x), double(a.y)};
            GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(h, xy, 5, 0, 0);
            GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, seq);
            Geom trapezoid(h, GEOSGeom_createPolygon_r(h, shell, nullptr, 0));
            // A trapezoid whose edge dips to the base line is a triangle pair.
            if (GEOSisValid_r(h, trapezoid.g) != 1) {
                trapezoid = Geom(h, GEOSMakeValid_r(h, trapezoid.g));
            }
            pieces.push_back(std::move(trapezoid));
        }
    }
    if (pieces.empty()) {
        return Geom(h, GEOSGeom_createEmptyPolygon_r(h));
    }
    // Pairwise reduction keeps every overlay small.
    while (pieces.size() > 1) {
        // XOR is associative and commutative, so the pairing does not affect the region. An odd
        // piece moves on to the next round unchanged: 5 pieces become 3, then 2, then 1.
        std::vector<Geom> next;
        for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
            next.emplace_back(h, GEOSSymDifference_r(h, pieces[i].g, pieces[i + 1].g));
        }
        if (pieces.size() % 2) {
            next.push_back(std::move(pieces.back()));
        }
        pieces = std::move(next);
    }
    return polygonalPart(h, pieces.front().g);
}

// The input made valid by GEOS ring by ring, for comparison.
Geom makeValidRegion(GEOSContextHandle_t h, const GeometryCollection& input) {
    Geom acc(h, GEOSGeom_createEmptyPolygon_r(h));
    for (const auto& ring : input) {
        // Rings too short to enclose area contribute nothing, including those that makeRing
        // rejects after closing.
        GEOSGeometry* shell = ring.size() >= 3 ? makeRing(h, ring, true) : nullptr;
        if (!shell) {
            continue;
        }
        Geom poly(h, GEOSGeom_createPolygon_r(h, shell, nullptr, 0));
        Geom valid(h, GEOSMakeValid_r(h, poly.g));
        if (!valid.g) {
            continue;
        }
        Geom part = polygonalPart(h, valid.g);
        // XOR between rings makes a ring nested in another cut a hole, whatever its orientation.
        acc = Geom(h, GEOSSymDifference_r(h, acc.g, part.g));
    }
    return acc;
}

// Formats a geometry for failure messages, with 3 decimals and at most 600 characters before the
// ellipsis.
std::string wkt(GEOSContextHandle_t h, const GEOSGeometry* g) {
    GEOSWKTWriter* w = GEOSWKTWriter_create_r(h);
    GEOSWKTWriter_setRoundingPrecision_r(h, w, 3);
    char* text = GEOSWKTWriter_write_r(h, w, g);
    std::string s(text);
    GEOSFree_r(h, text);
    GEOSWKTWriter_destroy_r(h, w);
    return s.size() > 600 ? s.substr(0, 600) + "..." : s;
}

}  // namespace

// Shoelace sum, equal to twice the signed area and positive for counterclockwise rings when y
// points up. The ring must repeat its first point at the end, because no closing edge is added
// here. The closed 4 by 4 square starting (0,0), (4,0) gives 32. Widening before multiplying keeps
// the products out of int range limits.
long long ringOrientationSum(const TilePointList& r) {
    long long s = 0;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
        s += static_cast<long long>(r[i].x) * r[i + 1].y - static_cast<long long>(r[i + 1].x) * r[i].y;
    }
    return s;
}

// Prints rings as nested brace lists, for example {{0, 0}, {4, 0}}, with a comma after each ring,
// so that a failing case can be pasted into source as an initializer.
std::string describe(const GeometryCollection& g) {
    std::string s;
    for (const auto& r : g) {
        s += "{";
        for (std::size_t i = 0; i < r.size(); ++i) {
            s += (i ? ", {" : "{") + std::to_string(r[i].x) + ", " + std::to_string(r[i].y) + "}";
        }
        s += "}, ";
    }
    return s;
}

// Both bounds are inclusive, so maxRings must be at least 1, maxPoints at least 3, and coordMax
// non-negative and within 16 bits. Rings are not closed explicitly, and points may repeat or edges
// cross, which a small coordMax makes more likely.
GeometryCollection randomRings(std::mt19937& rng, int coordMax, int maxPoints, int maxRings) {
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    GeometryCollection g;
    const int rings = uniform(1, maxRings);
    for (int r = 0; r < rings; ++r) {
        TilePointList ring;
        const int n = uniform(3, maxPoints);
        for (int i = 0; i < n; ++i) {
            ring.emplace_back(static_cast<std::int16_t>(uniform(0, coordMax)),
                              static_cast<std::int16_t>(uniform(0, coordMax)));
        }
        g.push_back(std::move(ring));
    }
    return g;
}

// A line starting with "feature " opens a new feature, and each later non-empty line is one ring
// of x,y tokens separated by whitespace. Rings before the first feature line are ignored. A file
// that cannot be opened yields an empty list, and a token that is not numeric makes std::stoi
// throw.
std::vector<GeometryCollection> readRingFixture(const std::string& path) {
    std::vector<GeometryCollection> features;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("feature ", 0) == 0) {
            features.emplace_back();
            continue;
        }
        if (line.empty() || features.empty()) {
            continue;
        }
        TilePointList ring;
        std::istringstream points(line);
        std::string token;
        while (points >> token) {
            const auto comma = token.find(',');
            ring.emplace_back(static_cast<std::int16_t>(std::stoi(token.substr(0, comma))),
                              static_cast<std::int16_t>(std::stoi(token.substr(comma + 1))));
        }
        features.back().push_back(std::move(ring));
    }
    return features;
}

double geosEvenOddArea(const GeometryCollection& input) {
    Context ctx;
    Geom region = evenOddRegion(ctx.h, input);
    double a = 0.0;
    GEOSArea_r(ctx.h, region.g, &a);
    return a;
}

double geosMakeValidArea(const GeometryCollection& input) {
    Context ctx;
    Geom region = makeValidRegion(ctx.h, input);
    double a = 0.0;
    GEOSArea_r(ctx.h, region.g, &a);
    return a;
}

// Checks run from cheap to costly. A malformed ring returns at once, before any area is computed,
// whereas an invalid polygon still gets both areas filled in before the verdict is returned.
PolygonVerdict judgeCorrection(const GeometryCollection& input, const GeometryCollection& output) {
    PolygonVerdict v;
    // Only the first failure is kept, so later checks cannot overwrite the original cause.
    auto fail = [&](std::string why) {
        if (v.ok) {
            v.ok = false;
            v.failure = std::move(why);
        }
    };
    Context ctx;
    const auto h = ctx.h;

    // Group the output into polygons: an outer ring followed by its holes.
    std::vector<std::vector<const TilePointList*>> polygons;
    for (const auto& r : output) {
        if (r.size() < 4 || !(r.front() == r.back())) {
            fail("ring not closed or shorter than 4 points");
            return v;
        }
        for (std::size_t i = 0; i + 1 < r.size(); ++i) {
            if (r[i] == r[i + 1]) {
                fail("repeated consecutive point");
                return v;
            }
        }
        const long long s = ringOrientationSum(r);
        if (s == 0) {
            fail("ring of zero area");
            return v;
        }
        // Orientation alone decides the grouping: a positive ring starts a polygon, and a negative
        // one becomes a hole of the latest polygon. Output order therefore matters.
        if (s > 0) {
            polygons.emplace_back();
        } else if (polygons.empty()) {
            fail("hole before any outer ring");
            return v;
        }
        polygons.back().push_back(&r);
    }

    std::vector<GEOSGeometry*> geoms;
    for (const auto& polygon : polygons) {
        GEOSGeometry* shell = makeRing(h, *polygon[0], false);
        std::vector<GEOSGeometry*> holes;
        for (std::size_t i = 1; i < polygon.size(); ++i) {
            holes.push_back(makeRing(h, *polygon[i], false));
        }
        // The polygon takes over the shell and the holes, and the multipolygon below takes over
        // the polygons, so out frees everything.
        GEOSGeometry* p = GEOSGeom_createPolygon_r(h, shell, holes.data(), static_cast<unsigned>(holes.size()));
        if (GEOSisValid_r(h, p) != 1) {
            char* reason = GEOSisValidReason_r(h, p);
            fail(std::string("invalid polygon: ") + reason);
            GEOSFree_r(h, reason);
        }
        geoms.push_back(p);
    }
    Geom out(h, GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, geoms.data(), static_cast<unsigned>(geoms.size())));
    // Catches conflicts between polygons that are valid individually, such as two that overlap.
    if (v.ok && GEOSisValid_r(h, out.g) != 1) {
        char* reason = GEOSisValidReason_r(h, out.g);
        fail(std::string("invalid multipolygon: ") + reason);
        GEOSFree_r(h, reason);
    }
    GEOSArea_r(h, out.g, &v.outputArea);

    Geom expected = evenOddRegion(h, input);
    GEOSArea_r(h, expected.g, &v.expectedArea);
    if (!v.ok) {
        return v;
    }

    // Snap rounding moves the boundary by at most half a diagonal of a grid
    // cell, so all difference must lie in that band around the input rings.
    // Each edge is buffered on its own: GEOS buffers self-crossing linework
    // with holes where faces of the crossing lines are.
    std::vector<GEOSGeometry*> capsules;
    for (const auto& ring : input) {
        for (std::size_t i = 0; ring.size() >= 2 && i < ring.size(); ++i) {
            const auto& p = ring[i];
            const auto& q = ring[(i + 1) % ring.size()];
            const double xy[] = {double(p.x), double(p.y), double(q.x), double(q.y)};
            GEOSGeometry* line = GEOSGeom_createLineString_r(h, GEOSCoordSeq_copyFromBuffer_r(h, xy, 2, 0, 0));
            // Half a cell diagonal is about 0.707. A radius of 0.75 still covers it after the
            // round caps are approximated with 16 segments per quarter circle, which reduces the
            // reach to about 0.749 at worst.
            capsules.push_back(GEOSBuffer_r(h, line, 0.75, 16));
            GEOSGeom_destroy_r(h, line);
        }
    }
    Geom capsuleSet(h, GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, capsules.data(),
                                                   static_cast<unsigned>(capsules.size())));
    Geom band(h, GEOSUnaryUnion_r(h, capsuleSet.g));
    Geom diff(h, GEOSSymDifference_r(h, out.g, expected.g));
    if (!diff.g || !band.g) {
        fail("GEOS overlay failed");
        return v;
    }
    // Differences inside the band are accepted whatever their total area, since rounding may
    // collapse a thin shape. The triangle (0,0), (1,0), (0,1) lies wholly within its band, so an
    // output without it still passes.
    Geom outside(h, GEOSDifference_r(h, diff.g, band.g));
    double stray = 0.0;
    if (outside.g) {
        GEOSArea_r(h, outside.g, &stray);
    }
    // The small tolerance absorbs floating-point noise from the overlays.
    if (stray > 1e-3) {
        fail("output differs from the even-odd input region by " + std::to_string(stray) +
             " outside the rounding band (output " + std::to_string(v.outputArea) + ", expected " +
             std::to_string(v.expectedArea) + "): " + wkt(h, outside.g));
    }
    return v;
}

}  // namespace vdr::test
