/*
 * Decides whether a point or line feature lies inside the polygons of a GeoJSON argument, and
 * parses, compares and serializes that test. Parsing stores the source as given next to the
 * polygon geometry taken from it: evaluation reads only the geometry, serialization only the
 * source. Evaluation projects the polygons to an integer grid that is 2^z tiles wide and adds the
 * tile's offset to the feature's own points, so both share one coordinate system. Bounding boxes
 * are filled during that conversion and must be complete before they are compared, ahead of the
 * costlier ring tests. The grid depends on the tile's zoom, so the polygons are projected again on
 * each evaluation.
 */
#include <vdr/style/expression/within.hpp>

#include <vdr/style/expression/geojson_argument.hpp>
#include <vdr/style/expression/geometry_tests.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/geo_json_reader.hpp>
#include <vdr/util/geo_json_writer.hpp>
#include <vdr/util/saturating_cast.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_id.hpp>

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>

namespace vdr::style {

using conversion::ConvertibleValue;

namespace {

constexpr const char* polygonMessage =
    "'within' expression requires valid geojson source that contains polygon geometry type.";

// A pole projects to an infinite y and a longitude many worlds away far past
// the 64-bit grid: such vertices saturate at a bound that keeps the tests'
// products of coordinate differences within 128 bits.
std::int64_t toGrid(double v) {
    // Two coordinates within 2^61 of zero differ by at most 2^62, which fits 64 bits, and the
    // product of two such differences is at most 2^124.
    constexpr double bound = 0x1p61;
    return util::saturatingCast<std::int64_t>(std::clamp(v, -bound, bound));
}

// Web Mercator with y growing southward; size is the width of the world in grid units. Longitude
// -180 gives x = 0 and longitude 0 gives size / 2. Longitudes are not wrapped, so 190 lands at
// size * 370 / 360, beyond the right edge, which is why points may have to be shifted by a world
// later.
TileCoordinate projectToWorld(const Point<double>& p, double size) {
    // Past a pole the tangent turns negative (its logarithm NaN) or wraps round
    // to the other hemisphere: such a vertex lies at its pole.
    const double latitude = std::clamp(p.y, -90.0, 90.0);
    const double x = (size * (p.x + 180.0)) / 360.0;
    const double y =
        (size * (180.0 - (std::log(std::tan(latitude * M_PI / 360.0 + M_PI / 4.0)) * 180.0) / M_PI)) / 360.0;
    return {toGrid(x), toGrid(y)};
}

// The box is only extended, never reset, so one box passed for several polygons ends up covering
// them all. The caller has to start with an empty one.
TilePolygon toTilePolygon(const Polygon<double>& polygon, double size, TileBox& box) {
    TilePolygon result;
    result.reserve(polygon.size());
    for (const auto& ring : polygon) {
        TileRing tileRing;
        tileRing.reserve(ring.size());
        for (const auto& p : ring) {
            tileRing.push_back(projectToWorld(p, size));
            extendBoundingBox(box, tileRing.back());
        }
        result.push_back(std::move(tileRing));
    }
    return result;
}

// A geometry that is neither a polygon nor a multipolygon gives an empty list and leaves the box
// untouched, which featureWithin recognises by its minimum exceeding its maximum.
TilePolygons toTilePolygons(const GeoGeometry& geometry, const CanonicalTileID& canonical, TileBox& box) {
    const double size = std::exp2(canonical.z) * tileExtent;
    TilePolygons polygons;
    if (geometry.is<Polygon<double>>()) {
        polygons.push_back(toTilePolygon(geometry.get<Polygon<double>>(), size, box));
    } else if (geometry.is<MultiPolygon<double>>()) {
        for (const auto& polygon : geometry.get<MultiPolygon<double>>())
            polygons.push_back(toTilePolygon(polygon, size, box));
    }
    return polygons;
}

// Moves a point one world over when that brings it nearer to the polygons
// across the antimeridian.
void shiftIntoPolygonWorld(TileCoordinate& q, TileBox& box, const TileBox& polyBox, std::int64_t worldSize) {
    // A point already within the polygons' x range stays put. In a world 1000 wide with polygons
    // from 900 to 1050, a point at 20 is 880 left of the minimum, more than half a world, so it
    // moves to 1020 and falls inside the range.
    if (q.x < polyBox.minX || q.x > polyBox.maxX) {
        const std::int64_t half = worldSize / 2;
        std::int64_t shift = 0;
        if (q.x - polyBox.minX > half)
            shift = -worldSize;
        else if (polyBox.minX - q.x > half)
            shift = worldSize;
        // The near edge alone misses polygons wider than half a world. With a range of 400 to 950
        // in a world of 1000, a point at -80 is only 480 from the minimum but 1030 from the
        // maximum, so it moves to 920.
        if (shift == 0) {
            if (q.x - polyBox.maxX > half)
                shift = -worldSize;
            else if (polyBox.maxX - q.x > half)
                shift = worldSize;
        }
        q.x += shift;
    }
    // The box takes the point after the shift, because it is compared with polyBox in the
    // polygons' world.
    extendBoundingBox(box, q);
}

// The feature is inside only if each of its tested points or lines is; the first one outside
// settles the answer as false. Any type other than Point is handled as lines, so the caller must
// have ruled out polygons.
bool featureWithin(const TileDataFeature& feature, const CanonicalTileID& canonical, const GeoGeometry& geometries) {
    TileBox polyBox;
    const TilePolygons polygons = toTilePolygons(geometries, canonical, polyBox);
    // Polygons without a vertex contain nothing, and their empty box holds the
    // extreme values that the antimeridian shift would overflow on.
    if (polyBox.minX > polyBox.maxX)
        return false;
    const std::int64_t worldSize = std::int64_t(std::exp2(canonical.z) * tileExtent);
    // The extent is widened to 64 bits before the multiplication, so that the product is not
    // computed in a narrower type at high zooms.
    const std::int64_t offsetX = std::int64_t(tileExtent) * canonical.x;
    const std::int64_t offsetY = std::int64_t(tileExtent) * canonical.y;
    const auto toWorld = [&](const TilePoint& p) { return TileCoordinate(p.x + offsetX, p.y + offsetY); };
    const GeometryCollection& parts = feature.getGeometries();

    if (feature.getType() == FeatureGeometryType::Point) {
        // A point feature without a part has nothing that could be inside.
        if (parts.empty())
            return false;
        TileBox pointBox;
        TileRing points;
        // The points of a point feature are taken from its first part.
        points.reserve(parts.front().size());
        for (const auto& p : parts.front()) {
            TileCoordinate q = toWorld(p);
            shiftIntoPolygonWorld(q, pointBox, polyBox, worldSize);
            points.push_back(q);
        }
        // A point outside the polygons' common box cannot be in one of them, so the ring tests are
        // skipped.
        if (!boxWithinBox(pointBox, polyBox))
            return false;
        for (const auto& q : points) {
            if (!pointWithinPolygons(q, polygons))
                return false;
        }
        return true;
    }

    TileBox lineBox;
    std::vector<TileRing> lines;
    lines.reserve(parts.size());
    for (const auto& part : parts) {
        TileRing line;
        line.reserve(part.size());
        for (const auto& p : part) {
            line.push_back(toWorld(p));
            extendBoundingBox(lineBox, line.back());
        }
        lines.push_back(std::move(line));
    }
    // A line without points keeps its empty box (whose width would overflow).
    if (lineBox.minX <= lineBox.maxX && lineBox.maxX - lineBox.minX <= worldSize / 2) {
        // The first box measured the points where the tile put them. Once they move it must be
        // rebuilt, or it would still cover their old places. Lines that together span more than
        // half a world, say 600 of 1000, are not shifted, as moving their points one by one could
        // tear them apart.
        lineBox = TileBox();
        for (auto& line : lines)
            for (auto& q : line)
                shiftIntoPolygonWorld(q, lineBox, polyBox, worldSize);
    }
    if (!boxWithinBox(lineBox, polyBox))
        return false;
    for (const auto& line : lines) {
        if (!lineWithinPolygons(line, polygons))
            return false;
    }
    return true;
}

}  // namespace

// Single and multi geometries share a code. A geometry collection gives 0 like an empty geometry,
// so parse rejects it as a candidate.
std::uint8_t geometryTypeCode(const GeoGeometry& geometry) {
    return geometry.match([](const EmptyGeometry&) -> std::uint8_t { return 0; },
                          [](const Point<double>&) -> std::uint8_t { return 1; },
                          [](const MultiPoint<double>&) -> std::uint8_t { return 1; },
                          [](const LineString<double>&) -> std::uint8_t { return 2; },
                          [](const MultiLineString<double>&) -> std::uint8_t { return 2; },
                          [](const Polygon<double>&) -> std::uint8_t { return 3; },
                          [](const MultiPolygon<double>&) -> std::uint8_t { return 3; },
                          [](const MultiGeometry<double>&) -> std::uint8_t { return 0; });
}

FeatureValue serializeGeoJSONSource(const std::string& name, const GeoJSONValue& source, LogEvent event) {
    // The JSON value draws its memory from this allocator, so the allocator is declared first and
    // outlives it. The names are copied into strings before both go away.
    JsonAllocator allocator;
    const JsonValue json = geoJsonToJson(source, allocator);
    PropertyMap members;
    if (json.IsObject()) {
        for (const auto& member : json.GetObject())
            members.emplace(std::string(member.name.GetString(), member.name.GetStringLength()),
                            parseGeoJsonValue(member.value, JsonIntegerOrder::SignedFirst));
    } else {
        logMessage(LogSeverity::Error, event,
                   "Failed to serialize '" + name + "' expression, converted rapidJSON is not an object");
    }
    // The same shape that parse accepts: the operator's name followed by one argument.
    return FeatureValueArray{FeatureValue(name), FeatureValue(std::move(members))};
}

WithinExpression::WithinExpression(GeoJSONValue source, GeoGeometry geometry)
    : Expression(ExpressionKind::Within, type::Boolean, ExpressionDependency::Feature),
      geoJSONSource(std::move(source)),
      geometries(std::move(geometry)) {}

// Returns null after adding an error when the value is not an array, has the wrong length or holds
// no readable GeoJSON.
std::unique_ptr<Expression> WithinExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    if (!value.isArray()) {
        parser.addError("'within' expression needs to be an array with exactly one argument.");
        return nullptr;
    }
    const std::uint32_t length = value.arrayLength();
    // The operator's name counts as an element, so one argument means a length of 2; a length of 3
    // is reported as 2 arguments.
    if (length != 2) {
        parser.addError("'within' expression requires exactly one argument, but found " + util::toString(length - 1) +
                        " instead.");
        return nullptr;
    }
    const ConvertibleValue argument = value.arrayMember(1);
    std::optional<GeoJSONValue> source = parseGeoJSONArgument(argument, parser);
    if (!source) {
        parser.addError(polygonMessage);
        return nullptr;
    }
    std::unique_ptr<Expression> result;
    // The callback answers false after recording an error and true after building the expression;
    // the result stays null if no candidate is a polygon or multipolygon. The source is copied
    // rather than moved, since the candidates are being read from it.
    forEachGeoJSONCandidate(*source, [&](const GeoGeometry& candidate) {
        if (geometryTypeCode(candidate) != 3) {
            parser.addError(polygonMessage);
            return false;
        }
        result = std::make_unique<WithinExpression>(*source, candidate);
        return true;
    });
    return result;
}

EvaluationOutcome WithinExpression::evaluate(const EvaluationContext& context) const {
    // Without a feature there is nothing to test, and without a tile its points cannot be placed
    // in the world; both read as false, not as a failure.
    if (!context.feature || !context.canonical)
        return ExpressionValue(false);
    const auto type = context.feature->getType();
    if (type != FeatureGeometryType::Point && type != FeatureGeometryType::LineString) {
        logMessage(LogSeverity::Warning, LogEvent::General,
                   "within expression currently only support Point/LineString geometry type.");
        return ExpressionValue(false);
    }
    return ExpressionValue(featureWithin(*context.feature, *context.canonical, geometries));
}

bool WithinExpression::equals(const Expression& other) const {
    // The kind must be checked before the cast, which does no check of its own.
    if (other.getKind() != ExpressionKind::Within)
        return false;
    const auto& rhs = static_cast<const WithinExpression&>(other);
    return geoJSONSource == rhs.geoJSONSource && geometries == rhs.geometries;
}

std::vector<std::optional<ExpressionValue>> WithinExpression::possibleOutputValues() const {
    return {ExpressionValue(true), ExpressionValue(false)};
}

FeatureValue WithinExpression::serialize() const {
    return serializeGeoJSONSource("within", geoJSONSource, LogEvent::General);
}

}  // namespace vdr::style
