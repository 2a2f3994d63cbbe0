#pragma once

#include <vdr/util/feature.hpp>
#include <vdr/util/geo_json.hpp>
#include <vdr/util/geometry.hpp>
#include <vdr/util/variant.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vdr {

// Projected world units: the world at zoom 0 is [0, 1] x [0, 1], x eastwards
// from longitude -180, y southwards; wrapped copies lie in [-1, 0] and [1, 2].
struct TilerPoint {
    double x = 0.0;
    double y = 0.0;
    // 0 until simplification picks the point; the squared distance at which it
    // was picked; 1 for end points and points made by cutting.
    double importance = 0.0;
};

struct TilerLineString : std::vector<TilerPoint> {
    double length = 0.0;     // of the whole projected line
    double clipStart = 0.0;  // where this piece begins along the whole line
    double clipEnd = 0.0;    // where it ends
};

struct TilerLinearRing : std::vector<TilerPoint> {
    double area = 0.0;  // absolute area of the projected ring, kept through cutting
};

struct TilerPolygon : std::vector<TilerLinearRing> {};
struct TilerMultiPoint : std::vector<TilerPoint> {};
struct TilerMultiLineString : std::vector<TilerLineString> {};
struct TilerMultiPolygon : std::vector<TilerPolygon> {};

struct TilerGeometry;
struct TilerGeometryCollection : std::vector<TilerGeometry> {};

// Alternatives in the order of GeoGeometry.
struct TilerGeometry : ostrel::util::variant<EmptyGeometry, TilerPoint, TilerLineString, TilerPolygon, TilerMultiPoint,
                                             TilerMultiLineString, TilerMultiPolygon, TilerGeometryCollection> {
    using variant::variant;
    TilerGeometry() = default;
};

struct TilerBox {
    double minX = 2.0;
    double minY = 1.0;
    double maxX = -1.0;
    double maxY = 0.0;
};

struct TilerFeature {
    // Computes bbox and pointCount from the geometry.
    TilerFeature(TilerGeometry geometry, std::shared_ptr<const PropertyMap> properties, FeatureIdentifier id);

    TilerGeometry geometry;
    std::shared_ptr<const PropertyMap> properties;  // shared by every copy and piece
    FeatureIdentifier id;
    TilerBox bbox;
    std::uint32_t pointCount = 0;
};

using TilerFeatures = std::vector<TilerFeature>;

// Projects to world units and ranks line and ring points for simplification
// with the given tolerance in world units.
TilerFeatures projectTilerFeatures(const std::vector<GeoFeature>& features, double tolerance, bool generateIds);
// The same, releasing each input feature once it is projected.
TilerFeatures projectTilerFeatures(std::vector<GeoFeature>&& features, double tolerance, bool generateIds);

// Douglas-Peucker that only writes importances of points strictly between
// first and last.
void simplifyTilerLine(std::vector<TilerPoint>& points, std::size_t first, std::size_t last, double sqTolerance);

TilerPoint projectTilerPoint(double longitude, double latitude);

}  // namespace vdr
