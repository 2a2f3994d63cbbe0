/*
 * Checks how location items become map features and style properties: ids, rings, geometry
 * nesting, circle outlines and the property list for each kind. Each test fills a
 * FakeLocationItem, passes it to the conversion functions and compares the result with values
 * worked out by hand or, for circles, with GeographicLib. Coordinates are latitude first, and
 * longitudes may run past 180 degrees so that a shape across the antimeridian stays in one piece.
 */
#include "fake_location_item.hpp"
#include "support/log_capture.hpp"

#include <QVeldra/map_item_features.hpp>

#include <QGeoCircle>
#include <QGeoPath>
#include <QGeoPolygon>
#include <QGeoRectangle>

#include <gtest/gtest.h>
#include <GeographicLib/Geodesic.hpp>

#include <cmath>

using namespace QVeldra;

namespace {

// Takes points as latitude, longitude pairs, the order of the QGeoCoordinate constructor.
QList<QGeoCoordinate> path(std::initializer_list<std::pair<double, double>> points) {
    QList<QGeoCoordinate> result;
    for (const auto& [latitude, longitude] : points) {
        result.append(QGeoCoordinate(latitude, longitude));
    }
    return result;
}

// Keeps only the second number of each pair, the longitude, since that is the one shifted at the
// antimeridian.
QList<double> longitudes(const CoordinateList& list) {
    QList<double> result;
    for (const Coordinate& c : list) {
        result.append(c.second);
    }
    return result;
}

}  // namespace

TEST(MapItemFeatures, IdsComeFromTheNameOrTheAddress) {
    FakeLocationItem lake, first, second;
    lake.objectName = QStringLiteral("lake");
    EXPECT_EQ(featureIdForItem(lake), QStringLiteral("QtLocation-lake"));
    EXPECT_EQ(featureIdForItem(first), QStringLiteral("QtLocation-") + QString::number(first.address()));
    // Both unnamed items are alive at once, so their addresses, and with them their ids, must
    // differ.
    EXPECT_NE(featureIdForItem(first), featureIdForItem(second));

    lake.geoShape = QGeoRectangle(QGeoCoordinate(1, 1), QGeoCoordinate(0, 2));
    const Feature feature = featureFromItem(lake);
    EXPECT_EQ(feature.id.toString(), QStringLiteral("QtLocation-lake"));
    EXPECT_TRUE(feature.properties.isEmpty());
}

TEST(MapItemFeatures, RingsShiftAcrossTheAntimeridian) {
    struct Case {
        const char* what;
        QList<QGeoCoordinate> path;
        bool crosses;
        QList<double> expected;
    };
    // With the flag set, a point more than 180 degrees from the start is moved by a full turn:
    // from 170, -175 becomes 185; from -170, 170 becomes -190. The ring is then closed with its
    // first point unless it already ends there, and an empty path stays empty instead of gaining a
    // closing point.
    const Case cases[] = {
        {"shifted east", path({{0, 170}, {1, -175}, {2, -170}}), true, {170, 185, 190, 170}},
        {"left alone without the flag", path({{0, 170}, {1, -175}, {2, -170}}), false, {170, -175, -170, 170}},
        {"shifted west", path({{0, -170}, {1, 170}, {2, 175}}), true, {-170, -190, -185, -170}},
        {"already closed", path({{0, 10}, {1, 11}, {2, 12}, {0, 10}}), false, {10, 11, 12, 10}},
        {"small steps stay", path({{0, 10}, {1, 11}, {2, 12}}), true, {10, 11, 12, 10}},
        {"empty", {}, true, {}},
    };
    for (const Case& c : cases) {
        const CoordinateList ring = ringFromPath(c.path, c.crosses);
        EXPECT_EQ(longitudes(ring), c.expected) << c.what;
        // An empty ring has no first or last element to compare.
        if (!ring.isEmpty()) {
            EXPECT_EQ(ring.first(), ring.last()) << c.what;
            EXPECT_EQ(ring.first().first, c.path.first().latitude()) << c.what;
        }
    }
}

TEST(MapItemFeatures, RectanglesRunCounterClockwiseFromTheSouthWest) {
    struct Case {
        double west, east;
        bool crosses;
        double eastInRing;
    };
    // In the second case the east edge -170 lies beyond the antimeridian and becomes -170 + 360 =
    // 190, which keeps the rectangle 20 degrees wide instead of 340.
    for (const Case& c : {Case{20, 30, false, 30}, Case{170, -170, true, 190}}) {
        FakeLocationItem item;
        // QGeoRectangle takes the top left and bottom right corners, while the ring starts at the
        // bottom left, so the corners have to be recombined.
        item.geoShape = QGeoRectangle(QGeoCoordinate(10, c.west), QGeoCoordinate(-5, c.east));
        EXPECT_EQ(crossesAntimeridian(QGeoRectangle(item.geoShape)), c.crosses);
        const Feature feature = featureFromItem(item);
        EXPECT_EQ(feature.type, Feature::PolygonType);
        // The geometry nests three deep: parts, then rings, then points. A rectangle has one part
        // with one ring.
        ASSERT_EQ(feature.geometry.size(), 1);
        ASSERT_EQ(feature.geometry[0].size(), 1);
        const CoordinateList expected{{-5, c.west}, {-5, c.eastInRing}, {10, c.eastInRing}, {10, c.west}, {-5, c.west}};
        EXPECT_EQ(feature.geometry[0][0], expected) << c.west << " to " << c.east;
    }
}

TEST(MapItemFeatures, PolylinesStayOpenAndPolygonsCarryTheirHoles) {
    FakeLocationItem line;
    line.kindValue = LocationItem::Polyline;
    // The line returns to its first point halfway; that repeat must be neither dropped nor taken
    // as the end of a ring.
    line.geoShape = QGeoPath(path({{0, 10}, {1, 20}, {0, 10}, {3, 30}}));
    const Feature lineFeature = featureFromItem(line);
    EXPECT_EQ(lineFeature.type, Feature::LineStringType);
    ASSERT_EQ(lineFeature.geometry.size(), 1);
    ASSERT_EQ(lineFeature.geometry[0].size(), 1);
    EXPECT_EQ(longitudes(lineFeature.geometry[0][0]), (QList<double>{10, 20, 10, 30}));

    FakeLocationItem area;
    area.kindValue = LocationItem::Polygon;
    QGeoPolygon polygon(path({{0, 0}, {0, 10}, {10, 10}, {10, 0}}));
    // The first hole is given open and the second already closed; both must come out with exactly
    // one closing point.
    polygon.addHole(path({{2, 2}, {2, 4}, {4, 4}}));
    polygon.addHole(path({{6, 6}, {6, 8}, {8, 8}, {6, 6}}));
    area.geoShape = polygon;
    const Feature areaFeature = featureFromItem(area);
    EXPECT_EQ(areaFeature.type, Feature::PolygonType);
    ASSERT_EQ(areaFeature.geometry.size(), 1);
    // The outer ring comes first and the holes follow in the order they were added.
    const CoordinateListSet& rings = areaFeature.geometry[0];
    ASSERT_EQ(rings.size(), 3);
    EXPECT_EQ(longitudes(rings[0]), (QList<double>{0, 10, 10, 0, 0}));
    EXPECT_EQ(longitudes(rings[1]), (QList<double>{2, 4, 4, 2}));
    EXPECT_EQ(longitudes(rings[2]), (QList<double>{6, 8, 8, 6}));
}

TEST(MapItemFeatures, ShapesAcrossTheAntimeridianFollowTheirBoundingBox) {
    // The host's bounding box of a path decides the flag; the ring must then be continuous.
    FakeLocationItem area;
    area.kindValue = LocationItem::Polygon;
    const QGeoPolygon polygon(path({{0, 170}, {5, -175}, {-5, -170}}));
    area.geoShape = polygon;
    const bool crosses = crossesAntimeridian(polygon.boundingGeoRectangle());
    const CoordinateList ring = featureFromItem(area).geometry[0][0];
    // Longitudes 170, -175, -170 become 170, 185, 190 and close at 170, so the largest step is 20
    // degrees.
    EXPECT_EQ(ring, ringFromPath(polygon.perimeter(), crosses));
    EXPECT_TRUE(crosses) << "a box from 170 to -170 spans the antimeridian";
    for (qsizetype i = 1; i < ring.size(); ++i) {
        EXPECT_LE(std::abs(ring[i].second - ring[i - 1].second), 180.0) << i;
    }

    FakeLocationItem line;
    line.kindValue = LocationItem::Polyline;
    line.geoShape = QGeoPath(path({{0, 175}, {1, -178}, {2, -172}}));
    const CoordinateList points = featureFromItem(line).geometry[0][0];
    // A line is shifted like a ring but not closed: -178 + 360 = 182 and -172 + 360 = 188.
    EXPECT_EQ(longitudes(points), (QList<double>{175, 182, 188}));
}

TEST(MapItemFeatures, CircleOutlinesLieOnTheRadiusEvenlySpaced) {
    // Judged on the sphere of the host's geodesy (mean radius) and, loosely, on WGS84.
    const GeographicLib::Geodesic sphere(6371007.2, 0.0);
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    struct Case {
        double latitude, longitude, radius;
    };
    // The last two circles cross the antimeridian, one from each side: 50 km at the equator is
    // about 0.45 degrees, more than the 0.1 left before 180.
    for (const Case& c : {Case{52.5, 13.4, 1500.0}, Case{-33.9, 151.2, 250000.0}, Case{0.0, 179.9, 50000.0},
                          Case{70.0, -179.5, 120000.0}}) {
        FakeLocationItem item;
        item.kindValue = LocationItem::Circle;
        item.geoShape = QGeoCircle(QGeoCoordinate(c.latitude, c.longitude), c.radius);
        const Feature feature = featureFromItem(item);
        EXPECT_EQ(feature.type, Feature::PolygonType);
        ASSERT_EQ(feature.geometry.size(), 1);
        ASSERT_EQ(feature.geometry[0].size(), 1);
        const CoordinateList& ring = feature.geometry[0][0];
        // The extra point closes the ring. It also keeps ring[i + 1] in range on the last pass of
        // the loop, so a wrong size must stop the test here.
        ASSERT_EQ(ring.size(), circleOutlineSteps + 1);
        EXPECT_EQ(ring.first(), ring.last());
        for (int i = 0; i < circleOutlineSteps; ++i) {
            double distance = 0, azimuth = 0, backAzimuth = 0;
            sphere.Inverse(c.latitude, c.longitude, ring[i].first, ring[i].second, distance, azimuth, backAzimuth);
            EXPECT_NEAR(distance, c.radius, c.radius * 1e-6) << "point " << i;
            const double expected = 360.0 * i / circleOutlineSteps;
            // Points run clockwise from north in equal steps. Inverse reports azimuths between
            // -180 and 180, so an expected 270 meets -90; the remainder folds that difference of
            // -360 to 0.
            EXPECT_NEAR(std::remainder(azimuth - expected, 360.0), 0.0, 1e-6) << "point " << i;
            double onEllipsoid = 0;
            wgs84.Inverse(c.latitude, c.longitude, ring[i].first, ring[i].second, onEllipsoid);
            // The ellipsoid departs from the mean sphere by a share that depends on latitude and
            // direction, hence the wide 0.6 percent: 9 metres on a radius of 1500.
            EXPECT_NEAR(onEllipsoid, c.radius, c.radius * 0.006) << "point " << i;
            EXPECT_LE(std::abs(ring[i + 1].second - ring[i].second), 180.0) << "continuous at " << i;
        }
    }
}

TEST(MapItemFeatures, PropertiesByItemKind) {
    FakeLocationItem rectangle;
    rectangle.itemOpacity = 0.5;
    rectangle.fill = QColor(255, 0, 0);
    rectangle.line = QColor(0, 0, 255);
    rectangle.geoShape = QGeoRectangle(QGeoCoordinate(1, 1), QGeoCoordinate(0, 2));

    FakeLocationItem polyline;
    polyline.kindValue = LocationItem::Polyline;
    polyline.visible = false;
    polyline.itemOpacity = 0.8;
    polyline.line = QColor(0, 255, 0, 128);
    polyline.width = 3.5;

    // The outline colour is left unset here, so the expected blue below is the fake item's
    // default.
    FakeLocationItem polygon;
    polygon.kindValue = LocationItem::Polygon;
    polygon.fill = QColor(10, 20, 30, 51);

    struct Entry {
        FeatureProperty::Type type;
        const char* name;
        QVariant value;
    };
    struct Case {
        const char* what;
        // Held by reference, so the items above must outlive the table.
        const FakeLocationItem& item;
        std::vector<Entry> expected;
    };
    // The order of entries matters, because the lists are compared index by index: layout
    // properties come first, then paint properties with the opacity leading. A hidden item still
    // yields its full list and differs only in its visibility value.
    const Case cases[] = {
        {"rectangle",
         rectangle,
         {{FeatureProperty::LayoutProperty, "visibility", QStringLiteral("visible")},
          {FeatureProperty::PaintProperty, "fill-opacity", 0.5},
          {FeatureProperty::PaintProperty, "fill-color", QColor(255, 0, 0)},
          {FeatureProperty::PaintProperty, "fill-outline-color", QColor(0, 0, 255)}}},
        {"hidden polyline",
         polyline,
         {{FeatureProperty::LayoutProperty, "line-cap", QStringLiteral("square")},
          {FeatureProperty::LayoutProperty, "line-join", QStringLiteral("bevel")},
          {FeatureProperty::LayoutProperty, "visibility", QStringLiteral("none")},
          // The colour's alpha is the style's to apply: the opacity is the item's alone.
          {FeatureProperty::PaintProperty, "line-opacity", 0.8},
          {FeatureProperty::PaintProperty, "line-color", QColor(0, 255, 0, 128)},
          {FeatureProperty::PaintProperty, "line-width", 3.5}}},
        {"translucent polygon",
         polygon,
         {{FeatureProperty::LayoutProperty, "visibility", QStringLiteral("visible")},
          {FeatureProperty::PaintProperty, "fill-opacity", 1.0},
          {FeatureProperty::PaintProperty, "fill-color", QColor(10, 20, 30, 51)},
          {FeatureProperty::PaintProperty, "fill-outline-color", QColor(Qt::blue)}}},
    };
    for (const Case& c : cases) {
        const std::vector<FeatureProperty> properties = propertiesForItem(c.item);
        // A differing size must stop the test, as the loop indexes both lists with the same
        // counter.
        ASSERT_EQ(properties.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < properties.size(); ++i) {
            EXPECT_EQ(properties[i].type, c.expected[i].type) << c.what << " " << i;
            EXPECT_EQ(properties[i].name, QLatin1String(c.expected[i].name)) << c.what << " " << i;
            // Doubles are compared with a small tolerance, since an opacity may have passed
            // through arithmetic or a narrower type; other values must match exactly.
            if (c.expected[i].value.typeId() == QMetaType::Double) {
                EXPECT_DOUBLE_EQ(properties[i].value.toDouble(), c.expected[i].value.toDouble()) << c.what;
            } else {
                EXPECT_EQ(properties[i].value, c.expected[i].value) << c.what << " " << c.expected[i].name;
            }
        }
    }
    // The paint list on its own starts at the opacity, with no layout property ahead of it.
    EXPECT_EQ(paintPropertiesForItem(rectangle)[0].value.toDouble(), 0.5);
}

TEST(MapItemFeatures, UnsupportedKindsGiveAnEmptyFeatureAndAWarning) {
    // Must exist before the conversion, or the warning would be missed.
    vdr::test::LogCapture log;
    FakeLocationItem item;
    item.kindValue = 32;
    const Feature feature = featureFromItem(item);
    // An unsupported kind is recognised by its empty geometry and null id; the point type alone
    // says nothing about the item.
    EXPECT_EQ(feature.type, Feature::PointType);
    EXPECT_TRUE(feature.geometry.isEmpty());
    EXPECT_TRUE(feature.id.isNull());
    EXPECT_TRUE(log.contains("Unsupported QGeoMap item type: 32"));

    EXPECT_TRUE(paintPropertiesForItem(item).empty());
    // Visibility does not depend on the kind, so it is still given where there is nothing to
    // paint.
    const std::vector<FeatureProperty> layout = layoutPropertiesForItem(item);
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].name, QStringLiteral("visibility"));
}
