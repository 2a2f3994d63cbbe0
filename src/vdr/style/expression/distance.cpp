/*
 * Measures how far the current feature lies from a GeoJSON geometry fixed at parse time. parse
 * checks the argument and keeps both the source and one geometry from it; evaluate converts the
 * tile feature to longitude and latitude, splits multi lines and multi polygons into parts, and
 * hands each part to the function for its shape. Those functions validate both sides, build a
 * ruler from the part's first latitude and pick the matching measuring routine. A final NaN
 * becomes an evaluation failure, while infinity stays an ordinary number.
 */
#include <vdr/style/expression/distance.hpp>

#include <vdr/style/expression/distance_measure.hpp>
#include <vdr/style/expression/geojson_argument.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/style/expression/within.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_geometry_util.hpp>
#include <vdr/util/tile_id.hpp>

#include <cmath>
#include <limits>

namespace vdr::style {

using conversion::ConvertibleValue;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

constexpr const char* formatMessage =
    "'distance' expression needs to be an array with format [\"distance\", GeoJSONObj].";
constexpr const char* geometryTypeMessage =
    "'distance' expression requires valid geojson object with valid geometry type: Point, LineString or Polygon.";
constexpr const char* unusableMessage =
    "distance expression currently only evaluates valid Point/LineString/Polygon geometries.";

void logInvalid(const char* message) {
    logMessage(LogSeverity::Error, LogEvent::Style, message);
}

// An empty list has to be stopped here, since distanceFromPoints reads points.front() for its
// ruler and the search reads the first point of both sides.
bool isValidMultiPoint(const LonLatPoints& points) {
    if (points.empty()) {
        logInvalid("Invalid MultiPoint with empty geometry points");
        return false;
    }
    return true;
}

bool isValidLine(const LonLatPoints& line) {
    if (line.size() < 2) {
        logInvalid("Invalid LineString with fewer than 2 geometry points");
        return false;
    }
    return true;
}

// A ring may be open or closed: three points are enough because the measuring code adds the
// closing edge itself. One bad ring rejects the whole polygon, and passing guarantees that
// front().front() exists.
bool isValidDistancePolygon(const LonLatPolygon& polygon) {
    if (polygon.empty()) {
        logInvalid("Invalid Polygon with empty rings");
        return false;
    }
    for (const auto& ring : polygon) {
        if (ring.size() < 3) {
            logInvalid("Invalid Polygon with ring having fewer than 3 geometry points");
            return false;
        }
    }
    return true;
}

bool allLinesValid(const MultiLineString<double>& lines) {
    for (const auto& line : lines) {
        if (!isValidLine(line))
            return false;
    }
    return true;
}

// The point- and line-feature walk over an argument multi line string: every
// line tested first, element NaNs ignored, stop at 0.
template <typename Measure>
double overLines(const MultiLineString<double>& lines, Measure&& measure) {
    // Having no lines is not an error: infinity leaves a caller's minimum unchanged, whereas NaN
    // would make the evaluation fail.
    if (lines.empty())
        return infinity;
    if (!allLinesValid(lines))
        return nan;
    double d = infinity;
    for (const auto& line : lines) {
        // The best distance so far goes in as a cap, letting the search drop spans that cannot
        // beat it. If the first line gives 40 and the second is 90 away, the second call starts
        // from 40 and hands 40 back.
        const double r = measure(line, d);
        if (!std::isnan(r))
            d = std::min(d, r);
        if (d == 0.0)
            break;
    }
    return d;
}

// Unlike in overLines, polygons are validated one by one as they are reached, and a NaN
// measurement ends the walk. An invalid polygon therefore yields NaN only if no earlier one was at
// distance 0.
template <typename Measure>
double overPolygons(const MultiPolygon<double>& polygons, Measure&& measure, bool stopOnZero) {
    if (polygons.empty())
        return infinity;
    double d = infinity;
    for (const auto& polygon : polygons) {
        if (!isValidDistancePolygon(polygon))
            return nan;
        const double r = measure(polygon, d);
        if (std::isnan(r) || (stopOnZero && r == 0.0))
            return r;
        // The minimum is still needed although d was passed in, because distancePolygonPolygon can
        // return a value above its cap.
        d = std::min(d, r);
        if (d == 0.0)
            break;
    }
    return d;
}

}  // namespace

// The points of a multi point are measured together, with one ruler taken from the first point's
// latitude. The list must be checked before front() is read.
double distanceFromPoints(const LonLatPoints& points, const GeoGeometry& argument) {
    if (!isValidMultiPoint(points))
        return nan;
    const auto ruler = LocalRuler::forLatitude(points.front().y);
    // The argument's point goes in as the first list here; the order does not matter, as the
    // distance between two point sets is the same either way round.
    if (argument.is<Point<double>>())
        return distancePointsPoints({argument.get<Point<double>>()}, points, ruler);
    if (argument.is<MultiPoint<double>>()) {
        const auto& q = argument.get<MultiPoint<double>>();
        return isValidMultiPoint(q) ? distancePointsPoints(points, q, ruler) : nan;
    }
    if (argument.is<LineString<double>>()) {
        const auto& m = argument.get<LineString<double>>();
        return isValidLine(m) ? distancePointsLine(points, m, infinity, ruler) : nan;
    }
    if (argument.is<MultiLineString<double>>()) {
        return overLines(argument.get<MultiLineString<double>>(), [&](const LonLatPoints& line, double d) {
            return distancePointsLine(points, line, d, ruler);
        });
    }
    if (argument.is<Polygon<double>>()) {
        const auto& g = argument.get<Polygon<double>>();
        return isValidDistancePolygon(g) ? distancePointsPolygon(points, g, infinity, ruler) : nan;
    }
    if (argument.is<MultiPolygon<double>>()) {
        return overPolygons(
            argument.get<MultiPolygon<double>>(),
            [&](const LonLatPolygon& polygon, double d) { return distancePointsPolygon(points, polygon, d, ruler); },
            false);
    }
    // Geometry types other than the six tested above cannot be measured, and evaluate turns this
    // NaN into a failure.
    return nan;
}

// Handles a single line. evaluate calls it once per line of a multi line feature, so each line
// gets a ruler for its own first latitude.
double distanceFromLine(const LonLatPoints& line, const GeoGeometry& argument) {
    if (!isValidLine(line))
        return nan;
    const auto ruler = LocalRuler::forLatitude(line.front().y);
    if (argument.is<Point<double>>())
        return distancePointsLine({argument.get<Point<double>>()}, line, infinity, ruler);
    if (argument.is<MultiPoint<double>>()) {
        const auto& q = argument.get<MultiPoint<double>>();
        return isValidMultiPoint(q) ? distancePointsLine(q, line, infinity, ruler) : nan;
    }
    if (argument.is<LineString<double>>()) {
        const auto& m = argument.get<LineString<double>>();
        return isValidLine(m) ? distanceLineLine(line, m, infinity, ruler) : nan;
    }
    if (argument.is<MultiLineString<double>>()) {
        return overLines(argument.get<MultiLineString<double>>(),
                         [&](const LonLatPoints& other, double d) { return distanceLineLine(line, other, d, ruler); });
    }
    if (argument.is<Polygon<double>>()) {
        const auto& g = argument.get<Polygon<double>>();
        return isValidDistancePolygon(g) ? distanceLinePolygon(line, g, infinity, ruler) : nan;
    }
    if (argument.is<MultiPolygon<double>>()) {
        return overPolygons(
            argument.get<MultiPolygon<double>>(),
            [&](const LonLatPolygon& polygon, double d) { return distanceLinePolygon(line, polygon, d, ruler); },
            false);
    }
    return nan;
}

double distanceFromPolygon(const LonLatPolygon& polygon, const GeoGeometry& argument) {
    if (!isValidDistancePolygon(polygon))
        return nan;
    // The polygon check above is what makes both front() calls valid.
    const auto ruler = LocalRuler::forLatitude(polygon.front().front().y);
    if (argument.is<Point<double>>())
        return distancePointPolygon(argument.get<Point<double>>(), polygon, ruler);
    if (argument.is<MultiPoint<double>>()) {
        const auto& q = argument.get<MultiPoint<double>>();
        return isValidMultiPoint(q) ? distancePointsPolygon(q, polygon, infinity, ruler) : nan;
    }
    // The argument's line goes first because the search splits its first operand and keeps the
    // polygon whole.
    if (argument.is<LineString<double>>()) {
        const auto& m = argument.get<LineString<double>>();
        return isValidLine(m) ? distanceLinePolygon(m, polygon, infinity, ruler) : nan;
    }
    if (argument.is<MultiLineString<double>>()) {
        // Lines are tested one at a time as they are measured.
        const auto& lines = argument.get<MultiLineString<double>>();
        double d = infinity;
        for (const auto& line : lines) {
            // A line at distance 0 returns before later lines are checked, so an invalid line
            // matters only once it is reached. overLines, by contrast, rejects the whole list up
            // front.
            if (!isValidLine(line))
                return nan;
            const double r = distanceLinePolygon(line, polygon, d, ruler);
            if (r == 0.0 || std::isnan(r))
                return r;
            d = std::min(d, r);
        }
        return d;
    }
    if (argument.is<Polygon<double>>()) {
        const auto& g = argument.get<Polygon<double>>();
        return isValidDistancePolygon(g) ? distancePolygonPolygon(polygon, g, infinity, ruler) : nan;
    }
    if (argument.is<MultiPolygon<double>>()) {
        return overPolygons(
            argument.get<MultiPolygon<double>>(),
            [&](const LonLatPolygon& other, double d) { return distancePolygonPolygon(polygon, other, d, ruler); },
            true);
    }
    return nan;
}

// Both arguments arrive by value and are moved in. Measuring uses only the geometry, while the
// source is kept for equals and serialize.
DistanceExpression::DistanceExpression(GeoJSONValue source, GeoGeometry geometry)
    : Expression(ExpressionKind::Distance, type::Number, ExpressionDependency::Feature),
      geoJSONSource(std::move(source)),
      geometries(std::move(geometry)) {}

std::unique_ptr<Expression> DistanceExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    if (!value.isArray()) {
        parser.addError(formatMessage);
        return nullptr;
    }
    const std::uint32_t length = value.arrayLength();
    // Member 0 is the operator name, so a length of 2 means exactly one argument; an array of
    // length 3 is reported as having 2.
    if (length != 2) {
        parser.addError("'distance' expression requires one argument, but found " + util::toString(length - 1) +
                        " instead.");
        return nullptr;
    }
    const ConvertibleValue argument = value.arrayMember(1);
    std::optional<GeoJSONValue> source = parseGeoJSONArgument(argument, parser);
    if (!source) {
        parser.addError(formatMessage);
        return nullptr;
    }
    // Stays null, and is returned as null, unless a candidate is accepted below.
    std::unique_ptr<Expression> result;
    forEachGeoJSONCandidate(*source, [&](const GeoGeometry& candidate) {
        // Type codes 1 to 3 are accepted. The whole source is copied in next to the candidate, so
        // serialize can write the full argument and not just the measured geometry.
        const auto code = geometryTypeCode(candidate);
        if (code < 1 || code > 3) {
            parser.addError(geometryTypeMessage);
            return false;
        }
        result = std::make_unique<DistanceExpression>(*source, candidate);
        return true;
    });
    return result;
}

EvaluationOutcome DistanceExpression::evaluate(const EvaluationContext& context) const {
    // The canonical tile is needed as well as the feature, because tile coordinates mean nothing
    // in longitude and latitude without it.
    if (!context.feature || !context.canonical)
        return EvaluationFailure{"distance expression requirs valid feature and canonical information."};
    const auto type = context.feature->getType();
    if (type != FeatureGeometryType::Point && type != FeatureGeometryType::LineString &&
        type != FeatureGeometryType::Polygon)
        return EvaluationFailure{unusableMessage};

    const GeoGeometry feature = tileGeometryToGeo(*context.feature, *context.canonical);
    // Starting from NaN makes a converted type that matches no branch below end as a failure.
    double d = nan;
    if (feature.is<Point<double>>()) {
        d = distanceFromPoints({feature.get<Point<double>>()}, geometries);
    } else if (feature.is<MultiPoint<double>>()) {
        d = distanceFromPoints(feature.get<MultiPoint<double>>(), geometries);
    } else if (feature.is<LineString<double>>()) {
        d = distanceFromLine(feature.get<LineString<double>>(), geometries);
    } else if (feature.is<MultiLineString<double>>()) {
        // Infinity is the neutral start for a minimum: parts at 30 and 12 metres give 12. A part
        // at 0 ends the loop, and a NaN part makes the whole result fail even after good ones.
        d = infinity;
        for (const auto& line : feature.get<MultiLineString<double>>()) {
            const double r = distanceFromLine(line, geometries);
            if (r == 0.0 || std::isnan(r)) {
                d = r;
                break;
            }
            d = std::min(d, r);
        }
    } else if (feature.is<Polygon<double>>()) {
        d = distanceFromPolygon(feature.get<Polygon<double>>(), geometries);
    } else if (feature.is<MultiPolygon<double>>()) {
        d = infinity;
        for (const auto& polygon : feature.get<MultiPolygon<double>>()) {
            const double r = distanceFromPolygon(polygon, geometries);
            if (r == 0.0 || std::isnan(r)) {
                d = r;
                break;
            }
            d = std::min(d, r);
        }
    }
    // Infinity passes this test, so an argument that is an empty multi line string or multi
    // polygon yields an infinite number and not an error.
    if (std::isnan(d))
        return EvaluationFailure{unusableMessage};
    return ExpressionValue(d);
}

bool DistanceExpression::equals(const Expression& other) const {
    // The kind has to match before the static_cast below is valid.
    if (other.getKind() != ExpressionKind::Distance)
        return false;
    const auto& rhs = static_cast<const DistanceExpression&>(other);
    return geoJSONSource == rhs.geoJSONSource && geometries == rhs.geometries;
}

FeatureValue DistanceExpression::serialize() const {
    return serializeGeoJSONSource("distance", geoJSONSource, LogEvent::Style);
}

}  // namespace vdr::style
