/*
 * Groups, thins and unprojects the rings and lines of tile features. Signed ring area is the
 * common base: its sign sorts rings into outer rings and holes, and its size ranks the holes when
 * a polygon has too many. Conversion to longitude and latitude groups polygon rings first, then
 * maps each point through a converter bound to one tile.
 */
#include <vdr/util/tile_geometry_util.hpp>

#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_id.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vdr {

// Shoelace sum over the edges, beginning with the one from the last point to the first, so the
// repeated point of a closed ring adds zero. The square (0,0), (10,0), (10,10), (0,10) gives 200;
// the reverse order gives -200.
double ringSignedArea(const TilePointList& ring) {
    double sum = 0;
    if (ring.empty()) {
        return sum;
    }
    TilePoint prev = ring.back();
    for (const TilePoint& p : ring) {
        sum += (double(prev.x) - double(p.x)) * (double(p.y) + double(prev.y));
        prev = p;
    }
    return sum;
}

std::vector<GeometryCollection> groupPolygonRings(const GeometryCollection& rings) {
    std::vector<GeometryCollection> polygons;
    // Fewer than two rings pass unchecked: a lone ring of zero area is kept, and no rings at all
    // give one polygon without rings.
    if (rings.size() < 2) {
        polygons.push_back(rings);
        return polygons;
    }
    GeometryCollection polygon;
    int winding = 0;
    for (const TilePointList& ring : rings) {
        const double area = ringSignedArea(ring);
        // A ring without area has no winding, so it can neither open a polygon nor count as a
        // hole.
        if (area == 0) {
            continue;
        }
        const int sign = area < 0 ? -1 : 1;
        if (winding == 0) {
            winding = sign;
        }
        // With area signs +, -, + the third ring closes the polygon made of the first two and
        // opens a second one.
        if (sign == winding && !polygon.empty()) {
            polygons.push_back(std::move(polygon));
            polygon = {};
        }
        polygon.push_back(ring);
    }
    if (!polygon.empty()) {
        polygons.push_back(std::move(polygon));
    }
    return polygons;
}

void limitPolygonHoles(GeometryCollection& polygon, std::uint32_t maxHoles) {
    if (polygon.size() <= std::size_t(maxHoles) + 1) {
        return;
    }
    // A partition is enough here: with maxHoles 2 and five holes, the two largest end up at
    // indices 1 and 2, in either order, and the resize drops the rest. The outer ring at index 0
    // stays out of the range.
    std::nth_element(polygon.begin() + 1, polygon.begin() + maxHoles + 1, polygon.end(),
                     [](const TilePointList& a, const TilePointList& b) {
                         return std::fabs(ringSignedArea(a)) > std::fabs(ringSignedArea(b));
                     });
    polygon.resize(std::size_t(maxHoles) + 1);
}

namespace {

struct TileToGeo {
    explicit TileToGeo(const CanonicalTileID& tile)
        : size(double(tileExtent) * std::pow(2.0, tile.z)),
          x0(double(tileExtent) * tile.x),
          y0(double(tileExtent) * tile.y) {}

    // At zoom 0 the point (4096, 4096) gives longitude 0 and, by the inverse Mercator formula,
    // latitude 0. Tile y grows southwards, hence the subtraction from 180.
    Point<double> operator()(const TilePoint& p) const {
        const double lon = (x0 + p.x) * 360 / size - 180;
        const double y = 180 - (y0 + p.y) * 360 / size;
        const double lat = std::atan(std::exp(y * std::numbers::pi / 180)) * 360 / std::numbers::pi - 90;
        return {lon, lat};
    }

    template <typename Out>
    Out points(const TilePointList& list) const {
        Out out;
        out.reserve(list.size());
        for (const TilePoint& p : list) {
            out.push_back((*this)(p));
        }
        return out;
    }

    double size, x0, y0;
};

}  // namespace

GeoGeometry tileGeometryToGeo(const TileDataFeature& feature, const CanonicalTileID& tile) {
    const TileToGeo convert(tile);
    const GeometryCollection& geometries = feature.getGeometries();
    switch (feature.getType()) {
        case FeatureGeometryType::Unknown: {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            return Point<double>{nan, nan};
        }
        case FeatureGeometryType::Point: {
            // A point feature whose geometry could not be read has no part:
            // it is an empty multi point, so that one bad feature does not
            // fail a whole query.
            if (geometries.empty()) {
                return MultiPoint<double>{};
            }
            auto points = convert.points<MultiPoint<double>>(geometries.front());
            if (points.size() == 1) {
                return points.front();
            }
            return points;
        }
        case FeatureGeometryType::LineString: {
            MultiLineString<double> lines;
            lines.reserve(geometries.size());
            for (const TilePointList& part : geometries) {
                lines.push_back(convert.points<LineString<double>>(part));
            }
            // One part is returned as the plain type instead of a multi type, as for points and
            // polygons.
            if (lines.size() == 1) {
                return std::move(lines.front());
            }
            return lines;
        }
        case FeatureGeometryType::Polygon: {
            MultiPolygon<double> polygons;
            for (const GeometryCollection& group : groupPolygonRings(geometries)) {
                Polygon<double> polygon;
                polygon.reserve(group.size());
                for (const TilePointList& ring : group) {
                    polygon.push_back(convert.points<LinearRing<double>>(ring));
                }
                polygons.push_back(std::move(polygon));
            }
            if (polygons.size() == 1) {
                return std::move(polygons.front());
            }
            return polygons;
        }
    }
    return EmptyGeometry{};
}

}  // namespace vdr
