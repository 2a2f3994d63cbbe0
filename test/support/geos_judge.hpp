/*
 * Wraps the reentrant GEOS C API so that geometries built from tile points are freed on their own.
 * The judge owns the context handle, and each Geometry carries a copy of it in its deleter. A
 * judge must therefore outlive the geometries it made.
 */
#pragma once

#include <vdr/util/tile_geometry.hpp>

#include <geos_c.h>

#include <memory>
#include <vector>

namespace vdr::test {

// GEOS geometries of tile coordinates, to judge hit tests with.
class GeosJudge {
public:
    struct Destroy {
        GEOSContextHandle_t handle;
        void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(handle, g); }
    };
    using Geometry = std::unique_ptr<GEOSGeometry, Destroy>;

    GeosJudge() : handle(GEOS_init_r()) {}
    ~GeosJudge() { GEOS_finish_r(handle); }
    GeosJudge(const GeosJudge&) = delete;
    GeosJudge& operator=(const GeosJudge&) = delete;

    // The first ring is the shell, the rest holes; each ring must be closed.
    Geometry polygon(const std::vector<TilePointList>& rings) const {
        // The rings stay raw because the polygon takes them over. The list must not be empty, as
        // linear[0] is read unconditionally; three rings give a shell and two holes.
        std::vector<GEOSGeometry*> linear;
        for (const auto& ring : rings)
            linear.push_back(GEOSGeom_createLinearRing_r(handle, sequence(ring)));
        return wrap(
            GEOSGeom_createPolygon_r(handle, linear[0], linear.data() + 1, static_cast<unsigned>(linear.size() - 1)));
    }
    Geometry lineString(const TilePointList& line) const {
        return wrap(GEOSGeom_createLineString_r(handle, sequence(line)));
    }
    Geometry point(double x, double y) const { return wrap(GEOSGeom_createPointFromXY_r(handle, x, y)); }
    // Takes the parts over.
    Geometry collection(int type, std::vector<Geometry> parts) const {
        // Each part is released because the collection becomes its owner; the pointer array itself
        // stays ours.
        std::vector<GEOSGeometry*> raw;
        for (auto& part : parts)
            raw.push_back(part.release());
        return wrap(GEOSGeom_createCollection_r(handle, type, raw.data(), static_cast<unsigned>(raw.size())));
    }
    // 32 is the number of segments per quarter circle, so a buffered point has about 128 sides.
    Geometry buffer(const Geometry& g, double width) const { return wrap(GEOSBuffer_r(handle, g.get(), width, 32)); }
    bool intersects(const Geometry& a, const Geometry& b) const {
        // GEOS answers 2 on an exception, so a failed test counts as no intersection.
        return GEOSIntersects_r(handle, a.get(), b.get()) == 1;
    }
    double distance(const Geometry& a, const Geometry& b) const {
        double d = 0;
        GEOSDistance_r(handle, a.get(), b.get(), &d);
        return d;
    }

private:
    // The ring or line built from the sequence takes it over, so it is not freed here.
    GEOSCoordSequence* sequence(const TilePointList& points) const {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(handle, static_cast<unsigned>(points.size()), 2);
        for (std::size_t i = 0; i < points.size(); ++i)
            GEOSCoordSeq_setXY_r(handle, seq, static_cast<unsigned>(i), points[i].x, points[i].y);
        return seq;
    }
    Geometry wrap(GEOSGeometry* g) const { return Geometry(g, Destroy{handle}); }

    GEOSContextHandle_t handle;
};

}  // namespace vdr::test
