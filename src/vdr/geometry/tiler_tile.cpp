/*
 * Builds the content of one tile from features in world units. The constructor passes each feature
 * to addFeature, which picks the output form and uses the transform methods to drop low-ranked
 * points and convert the rest to integer tile units. Features, counts and bounds accumulate in the
 * result and bbox members as this runs. toGeometryCollection is a separate step that flattens a
 * finished tile geometry into plain point lists.
 */
#include <vdr/geometry/tiler_tile.hpp>

#include <vdr/util/saturating_cast.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

TilerTile::TilerTile(const TilerFeatures& features, std::uint8_t z_, std::uint32_t x_, std::uint32_t y_,
                     std::uint16_t extent_, double tolerance_, bool lineMetrics_)
    : extent(extent_),
      z(z_),
      x(x_),
      y(y_),
      scale(std::ldexp(1.0, z_)),
      tolerance(tolerance_),
      sqTolerance(tolerance_ * tolerance_),
      lineMetrics(lineMetrics_) {
    result.features.reserve(features.size());
    for (const auto& feature : features) {
        // Counts the points before thinning, whereas transform counts those written. A feature
        // that ends up adding nothing still counts here and widens the box.
        result.pointCount += feature.pointCount;
        addFeature(feature.geometry, feature.properties, feature.id);
        bbox.minX = std::min(bbox.minX, feature.bbox.minX);
        bbox.minY = std::min(bbox.minY, feature.bbox.minY);
        bbox.maxX = std::max(bbox.maxX, feature.bbox.maxX);
        bbox.maxY = std::max(bbox.maxY, feature.bbox.maxY);
    }
}

namespace {

// std::round takes halves away from zero. Saturates: custom geometry tiles
// that do not clip may hold points many tiles away. An infinite coordinate in
// the data (JSON numbers past the double range read as infinity) leaves NaN
// after clipping, which gives 0 as in every other projection to tile units.
std::int16_t toTileUnits(double v) {
    return util::saturatingCast<std::int16_t>(std::round(v));
}

}  // namespace

// At z = 1, x = 1 and extent 4096, p.x = 0.75 gives (1.5 - 1) * 4096 = 2048, and p.x = 0.49 gives
// -82, left of the tile edge. Each call raises the written count, so call it only for points that
// are output.
TilePoint TilerTile::transform(const TilerPoint& p) {
    ++result.writtenPointCount;
    return {toTileUnits((p.x * scale - x) * extent), toTileUnits((p.y * scale - y) * extent)};
}

LineString<std::int16_t> TilerTile::transformLine(const TilerLineString& line) {
    LineString<std::int16_t> out;
    // The length is that of the whole line, so a short piece of a long line survives. The negated
    // test also rejects a NaN length.
    if (!(line.length > tolerance))
        return out;
    for (const auto& p : line)
        if (p.importance > sqTolerance)
            out.push_back(transform(p));
    return out;
}

LinearRing<std::int16_t> TilerTile::transformRing(const TilerLinearRing& ring) {
    LinearRing<std::int16_t> out;
    // An area is compared with the squared tolerance, so both sides are in square units. The area
    // is that of the uncut ring, which keeps a large ring visible in tiles that hold only a sliver
    // of it.
    if (!(ring.area > sqTolerance))
        return out;
    for (const auto& p : ring)
        if (p.importance > sqTolerance)
            out.push_back(transform(p));
    return out;
}

Polygon<std::int16_t> TilerTile::transformPolygon(const TilerPolygon& polygon) {
    Polygon<std::int16_t> out;
    for (const auto& ring : polygon)
        if (ring.area > sqTolerance)
            out.push_back(transformRing(ring));
    return out;
}

// Multi geometries left with one part are stored as the single form, and those left with none add
// no feature.
void TilerTile::addFeature(const TilerGeometry& geometry, const std::shared_ptr<const PropertyMap>& properties,
                           const FeatureIdentifier& id) {
    auto add = [&](TileGeoGeometry g) { result.features.push_back({std::move(g), SharedPropertyMap(properties), id}); };
    geometry.visit([&](const auto& g) {
        using T = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<T, EmptyGeometry>) {
            add(EmptyGeometry{});
        } else if constexpr (std::is_same_v<T, TilerPoint>) {
            add(transform(g));
        } else if constexpr (std::is_same_v<T, TilerLineString>) {
            auto line = transformLine(g);
            if (line.empty())
                return;
            if (!lineMetrics) {
                add(std::move(line));
                return;
            }
            // The property map is const and shared by all pieces of the feature, so the metrics go
            // into a copy. They are fractions of the whole line: a piece from 0.1 to 0.3 of a line
            // of length 0.4 gets 0.25 and 0.75. A line that reaches this point is longer than the
            // tolerance, which keeps the divisor above zero for tolerances of 0 or more.
            PropertyMap withMetrics = *properties;
            withMetrics.emplace("ostrel_clip_start", g.clipStart / g.length);
            withMetrics.emplace("ostrel_clip_end", g.clipEnd / g.length);
            result.features.push_back({std::move(line), SharedPropertyMap(std::move(withMetrics)), id});
        } else if constexpr (std::is_same_v<T, TilerPolygon>) {
            auto polygon = transformPolygon(g);
            if (!polygon.empty())
                add(std::move(polygon));
        } else if constexpr (std::is_same_v<T, TilerMultiPoint>) {
            MultiPoint<std::int16_t> points;
            // Loose points aren't ranked, so importance is ignored and all of them are written.
            for (const auto& p : g)
                points.push_back(transform(p));
            if (points.size() == 1) {
                add(points.front());
            } else if (!points.empty()) {
                add(std::move(points));
            }
        } else if constexpr (std::is_same_v<T, TilerMultiLineString>) {
            MultiLineString<std::int16_t> lines;
            for (const auto& line : g)
                if (line.length > tolerance)
                    lines.push_back(transformLine(line));
            if (lines.size() == 1) {
                add(std::move(lines.front()));
            } else if (!lines.empty()) {
                add(std::move(lines));
            }
        } else if constexpr (std::is_same_v<T, TilerMultiPolygon>) {
            MultiPolygon<std::int16_t> polygons;
            for (const auto& polygon : g) {
                auto transformed = transformPolygon(polygon);
                if (!transformed.empty())
                    polygons.push_back(std::move(transformed));
            }
            if (polygons.size() == 1) {
                add(std::move(polygons.front()));
            } else if (!polygons.empty()) {
                add(std::move(polygons));
            }
        } else {
            // A collection is dissolved: its members become separate features with the same
            // properties and id, at any nesting depth.
            for (const auto& member : g)
                addFeature(member, properties, id);
        }
    });
}

// Gives one point list per line or ring. A point becomes a list of one, a multipoint a single
// list, and an empty geometry yields no lists.
GeometryCollection toGeometryCollection(const TileGeoGeometry& geometry) {
    return geometry.visit([](const auto& g) -> GeometryCollection {
        using T = std::decay_t<decltype(g)>;
        GeometryCollection out;
        if constexpr (std::is_same_v<T, TilePoint>) {
            out.push_back({g});
        } else if constexpr (std::is_same_v<T, LineString<std::int16_t>> ||
                             std::is_same_v<T, MultiPoint<std::int16_t>>) {
            out.emplace_back(g.begin(), g.end());
        } else if constexpr (std::is_same_v<T, Polygon<std::int16_t>> ||
                             std::is_same_v<T, MultiLineString<std::int16_t>>) {
            for (const auto& line : g)
                out.emplace_back(line.begin(), line.end());
        } else if constexpr (std::is_same_v<T, MultiPolygon<std::int16_t>>) {
            // Rings of all polygons go into one flat list in order, so the result no longer
            // records where one polygon ends and the next begins.
            for (const auto& polygon : g)
                for (const auto& ring : polygon)
                    out.emplace_back(ring.begin(), ring.end());
        }
        return out;
    });
}

}  // namespace vdr
