/*
 * Measures with GEOS how well a list of triangle indices covers a polygon with holes. The rings
 * become one GEOS polygon and the triangles are merged into a union, and the areas of their
 * differences go into the verdict. Indices refer to the points in the order flattenRings gives
 * them. GEOS objects are created and destroyed through one context per call, so that context has
 * to outlive them.
 */
#include "triangulation_judge.hpp"

#include <geos_c.h>

#include <cmath>
#include <memory>

namespace vdr::test {

namespace {

// Keeps GEOS quiet; failures are still seen through return values.
void ignoreMessage(const char*, void*) {}

struct Context {
    GEOSContextHandle_t h;
    Context() : h(GEOS_init_r()) {
        GEOSContext_setNoticeMessageHandler_r(h, ignoreMessage, nullptr);
        GEOSContext_setErrorMessageHandler_r(h, ignoreMessage, nullptr);
    }
    ~Context() { GEOS_finish_r(h); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

struct GeomDeleter {
    GEOSContextHandle_t h;
    void operator()(GEOSGeometry* g) const {
        if (g) {
            GEOSGeom_destroy_r(h, g);
        }
    }
};
using Geom = std::unique_ptr<GEOSGeometry, GeomDeleter>;

// Needs at least one point. GEOS wants a closed ring, so the first point is repeated if necessary:
// three distinct corners become four coordinates. The ring takes over the sequence.
GEOSGeometry* ring(GEOSContextHandle_t h, const std::vector<Point<double>>& points) {
    std::vector<double> xy;
    for (const auto& p : points) {
        xy.push_back(p.x);
        xy.push_back(p.y);
    }
    if (!(points.front() == points.back())) {
        xy.push_back(points.front().x);
        xy.push_back(points.front().y);
    }
    GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(h, xy.data(), xy.size() / 2, 0, 0);
    return GEOSGeom_createLinearRing_r(h, seq);
}

// Gives 0 for a null geometry, which is what a failed GEOS operation returns.
double area(GEOSContextHandle_t h, const GEOSGeometry* g) {
    double a = 0;
    if (g) {
        GEOSArea_r(h, g, &a);
    }
    return a;
}

}  // namespace

std::vector<TilePoint> flattenRings(const GeometryCollection& polygon) {
    std::vector<TilePoint> points;
    for (const auto& r : polygon) {
        // With an outer ring of 4 points, the first hole starts at index 4.
        points.insert(points.end(), r.begin(), r.end());
    }
    return points;
}

TriangulationVerdict judgeTriangulation(const GeometryCollection& polygon, const std::vector<std::uint32_t>& indices) {
    // Declared before the geometries so that it is destroyed after them, as their deleters use its
    // handle.
    Context ctx;
    const GEOSContextHandle_t h = ctx.h;
    TriangulationVerdict verdict;
    if (polygon.empty() || polygon.front().empty()) {
        verdict.reason = "no outer ring";
        return verdict;
    }

    std::vector<GEOSGeometry*> holes;
    GEOSGeometry* shell = nullptr;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        std::vector<Point<double>> points;
        for (const auto& p : polygon[i]) {
            points.emplace_back(p.x, p.y);
        }
        GEOSGeometry* r = ring(h, points);
        if (i == 0) {
            shell = r;
        } else {
            holes.push_back(r);
        }
    }
    // The polygon takes ownership of the shell and holes, so they are not freed separately.
    Geom poly(GEOSGeom_createPolygon_r(h, shell, holes.data(), unsigned(holes.size())), GeomDeleter{h});
    // GEOS returns 2 when the check itself fails, hence the comparison with 1.
    verdict.validPolygon = GEOSisValid_r(h, poly.get()) == 1;
    if (!verdict.validPolygon) {
        char* reason = GEOSisValidReason_r(h, poly.get());
        verdict.reason = reason ? reason : "";
        GEOSFree_r(h, reason);
    }
    verdict.polygonArea = area(h, poly.get());

    const std::vector<TilePoint> points = flattenRings(polygon);
    std::vector<GEOSGeometry*> triangles;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const TilePoint a = points.at(indices[i]);
        const TilePoint b = points.at(indices[i + 1]);
        const TilePoint c = points.at(indices[i + 2]);
        // Twice the signed area, computed in double to avoid integer overflow: (0, 0), (4, 0), (0,
        // 3) gives 12, so an area of 6. Overlapping triangles add up here but count once in the
        // union.
        const double twice = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
        verdict.triangleArea += std::fabs(twice) / 2;
        // Collinear corners cover nothing and would make an invalid polygon for the union.
        if (twice == 0) {
            continue;
        }
        GEOSGeometry* r = ring(h, {{double(a.x), double(a.y)}, {double(b.x), double(b.y)}, {double(c.x), double(c.y)}});
        triangles.push_back(GEOSGeom_createPolygon_r(h, r, nullptr, 0));
    }
    Geom collection(
        GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, triangles.data(), unsigned(triangles.size())),
        GeomDeleter{h});
    Geom joined(GEOSUnaryUnion_r(h, collection.get()), GeomDeleter{h});
    if (!joined) {
        verdict.reason = "no union";
        verdict.validPolygon = false;
        return verdict;
    }
    Geom outside(GEOSDifference_r(h, joined.get(), poly.get()), GeomDeleter{h});
    Geom symmetric(GEOSSymDifference_r(h, joined.get(), poly.get()), GeomDeleter{h});
    // The part of the symmetric difference that is not outside is polygon area left uncovered.
    verdict.outsideArea = area(h, outside.get());
    verdict.symmetricDifference = area(h, symmetric.get());
    return verdict;
}

}  // namespace vdr::test
