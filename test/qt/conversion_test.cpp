/*
 * Checks how Qt values become the library's own and back. Variants turn into feature values,
 * features into GeoJSON, milliseconds into nanoseconds and colours into text, while toConvertible
 * wraps a variant in a view that the style converters read. The tests can run in any order: what
 * they share is the type registration done during static initialization. Those that expect a
 * warning create their LogCapture before converting, so that the message falls within its
 * lifetime.
 */
#include "support/log_capture.hpp"

#include "conversion.hpp"
#include "qvariant_conversion.hpp"

#include <vdr/style/conversion/layer.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>
#include <vdr/util/color.hpp>

#include <QColor>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <stdexcept>

using namespace QVeldra;

namespace {

// The constructor of the one static instance calls registerTypes() during static initialization,
// so the registration is done before the first test body runs.
struct RegisterTypes {
    RegisterTypes() { registerTypes(); }
} registered;

}  // namespace

// The variant's stored type decides, not what Qt could convert it to. A type that is not accepted
// gives null and a logged warning instead of an exception.
TEST(QtConversion, FeatureValuesByExactType) {
    vdr::test::LogCapture log;
    EXPECT_EQ(variantToFeatureValue(QVariant(true)), vdr::FeatureValue(true));
    EXPECT_EQ(variantToFeatureValue(QVariant(qlonglong(-5))), vdr::FeatureValue(std::int64_t(-5)));
    EXPECT_EQ(variantToFeatureValue(QVariant(qulonglong(5))), vdr::FeatureValue(std::uint64_t(5)));
    EXPECT_EQ(variantToFeatureValue(QVariant(2.5)), vdr::FeatureValue(2.5));
    // The text must come out as UTF-8: ü is U+00FC, the two bytes C3 BC. They are written as
    // escapes so that the expected value does not depend on the encoding of this source.
    EXPECT_EQ(variantToFeatureValue(QVariant(QStringLiteral("ü"))), vdr::FeatureValue(std::string("\xc3\xbc")));
    EXPECT_EQ(variantToFeatureValue(QVariant()), vdr::FeatureValue(vdr::NullValue()));

    // Containers convert recursively: the map becomes a PropertyMap, and the list inside it a
    // FeatureValueArray whose elements keep their own types.
    const QVariantMap nested{{"list", QVariantList{QVariant(qlonglong(1)), QVariant(QStringLiteral("a"))}}};
    EXPECT_EQ(variantToFeatureValue(nested),
              vdr::FeatureValue(vdr::PropertyMap{
                  {"list", vdr::FeatureValue(vdr::FeatureValueArray{std::int64_t(1), std::string("a")})}}));

    // Plain int and float are not among the accepted types.
    EXPECT_EQ(variantToFeatureValue(QVariant(int(7))), vdr::FeatureValue(vdr::NullValue()));
    // The warning shows the variant's type as well as its value, which tells this rejected int 7
    // from an accepted qlonglong 7.
    EXPECT_TRUE(log.waitFor("Unsupported feature property value: QVariant(int, 7)"));
    EXPECT_EQ(variantToFeatureValue(QVariant(1.5f)), vdr::FeatureValue(vdr::NullValue()));
    EXPECT_TRUE(log.waitFor("Unsupported feature property value: QVariant(float, 1.5)"));
}

// Feature coordinates are latitude first, the geometry's points are x first, so {10, 20} must
// become Point(20, 10). A feature type also covers its multi form, and the number of parts decides
// which one comes out.
TEST(QtConversion, FeaturesToGeoJson) {
    using vdr::Point;
    struct Case {
        const char* name;
        Feature feature;
        vdr::GeoGeometry expected;
    };
    // Corners as latitude and longitude; swapped, {0, 1} becomes {1, 0}, which gives the expected
    // ring {0, 0}, {1, 0}, {1, 1}, {0, 1}. The ring is left open here and the conversion does not
    // close it.
    const CoordinateList square{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // The parts are counted at a different depth for each type: points within one coordinate list,
    // lines as coordinate lists within one collection, polygons as separate collections. Without
    // coordinates the result is an EmptyGeometry, not a geometry with no points.
    const Case cases[] = {
        {"one point", Feature(Feature::PointType, {{{{10, 20}}}}), Point<double>(20, 10)},
        {"two points", Feature(Feature::PointType, {{{{10, 20}, {30, 40}}}}),
         vdr::MultiPoint<double>{{20, 10}, {40, 30}}},
        {"line", Feature(Feature::LineStringType, {{{{1, 2}, {3, 4}}}}), vdr::LineString<double>{{2, 1}, {4, 3}}},
        {"two lines", Feature(Feature::LineStringType, {{{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}}}),
         vdr::MultiLineString<double>{{{2, 1}, {4, 3}}, {{6, 5}, {8, 7}}}},
        {"polygon", Feature(Feature::PolygonType, {{square}}), vdr::Polygon<double>{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
        {"two polygons", Feature(Feature::PolygonType, {{square}, {square}}),
         vdr::MultiPolygon<double>{{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}}},
        {"empty point", Feature(Feature::PointType, {}), vdr::EmptyGeometry()},
        {"empty line", Feature(Feature::LineStringType, {{}}), vdr::EmptyGeometry()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(featureToGeoJson(c.feature).geometry, c.expected) << c.name;
    }

    // EXPECT_THROW looks only at the exception's type. The inner handler therefore checks the
    // message first and rethrows, or the outer check would see no exception.
    EXPECT_THROW(
        {
            try {
                featureToGeoJson(Feature(static_cast<Feature::Type>(0), {{{{1, 2}}}}));
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Unsupported feature type");
                throw;
            }
        },
        std::runtime_error);
}

// A millisecond is 1000000 ns, so the largest count that fits is 9223372036854 ms. One more would
// need 9223372036855000000 ns, above the limit of 9223372036854775807, and must give that limit
// instead of wrapping around. Integer division truncates towards zero, so the same steps work at
// the negative end: -9223372036854 ms still fits, one less gives the minimum.
TEST(QtConversion, TransitionMillisecondsSaturateAtTheClocksRange) {
    constexpr std::int64_t longest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
    const struct {
        qint64 milliseconds;
        std::int64_t nanoseconds;
    } cases[] = {
        {0, 0},
        {300, 300000000},
        {-5, -5000000},
        {longest / 1000000, longest / 1000000 * 1000000},
        {longest / 1000000 + 1, longest},
        {longest, longest},
        {earliest / 1000000, earliest / 1000000 * 1000000},
        {earliest / 1000000 - 1, earliest},
        {earliest, earliest},
    };
    for (const auto& c : cases)
        EXPECT_EQ(millisecondsToNanoseconds(c.milliseconds), c.nanoseconds) << c.milliseconds;
}

// Identifiers follow the exact-type rule of the property values: a string, qlonglong, qulonglong
// or double is kept, an int is logged and becomes null.
TEST(QtConversion, FeatureIdentifiers) {
    vdr::test::LogCapture log;
    // Only the identifier varies between calls. The property "a" is there to show that the rest of
    // the feature survives a rejected identifier.
    const auto withId = [](QVariant id) {
        return featureToGeoJson(Feature(Feature::PointType, {{{{0, 0}}}}, {{"a", QVariant(true)}}, std::move(id)));
    };
    EXPECT_EQ(withId(QStringLiteral("x")).id, vdr::FeatureIdentifier(std::string("x")));
    EXPECT_EQ(withId(qlonglong(3)).id, vdr::FeatureIdentifier(std::int64_t(3)));
    EXPECT_EQ(withId(qulonglong(3)).id, vdr::FeatureIdentifier(std::uint64_t(3)));
    EXPECT_EQ(withId(2.0).id, vdr::FeatureIdentifier(2.0));
    EXPECT_EQ(withId(QVariant()).id, vdr::FeatureIdentifier(vdr::NullValue()));
    const auto feature = withId(int(3));
    EXPECT_EQ(feature.id, vdr::FeatureIdentifier(vdr::NullValue()));
    EXPECT_TRUE(log.waitFor("Unsupported feature identifier: QVariant(int, 3)"));
    EXPECT_EQ(feature.properties.at("a"), vdr::FeatureValue(true));
}

TEST(QtConversion, ColourTextIgnoresTheLocale) {
    EXPECT_EQ(colorToRgbaString(Qt::black), "rgba(0,0,0,1.000000)");
    EXPECT_EQ(colorToRgbaString(QColor(255, 128, 0, 0)), "rgba(255,128,0,0.000000)");

    // A German C locale writes a decimal comma with printf; the text must not change.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null and changes nothing when the locale is missing, so the skip has
    // nothing to restore. The previous name was copied into a string because a later setlocale
    // call may overwrite the buffer it returned.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not generated";
    }
    const auto text = colorToRgbaString(QColor(10, 20, 30, 128));
    // The locale belongs to the whole process. It is put back before the checks, since a failing
    // ASSERT returns at once and would leave later tests running under the German one.
    std::setlocale(LC_NUMERIC, previous.c_str());
    // "rgba(" is 5 characters and "10" another 2, so the first comma belongs at index 7, right
    // after the red value.
    EXPECT_EQ(text.find(','), std::string("rgba(").size() + 2);
    ASSERT_TRUE(vdr::Color::parse(text)) << text;
    // The text carries six decimals: 128/255 is written as 0.501961, which is off by less than
    // 5e-7 and so within the tolerance.
    EXPECT_NEAR(vdr::Color::parse(text)->a, 128.0 / 255.0, 1e-6);
}

TEST(QtConversion, ValuesBackToVariants) {
    // The value of "big" is 2^64 - 1. It does not fit a signed 64-bit integer, and a double would
    // round it to 2^64.
    const vdr::FeatureValue value(vdr::PropertyMap{
        {"list", vdr::FeatureValue(vdr::FeatureValueArray{std::int64_t(1), true, 2.5, std::string("s")})},
        {"big", std::uint64_t(18446744073709551615ull)},
        {"none", vdr::NullValue()}});
    const QVariant variant = valueToVariant(value);
    // The stored type is checked before toMap(), which returns an empty map for a variant it
    // cannot convert.
    ASSERT_EQ(variant.metaType().id(), QMetaType::QVariantMap);
    const auto map = variant.toMap();
    ASSERT_EQ(map.value("list").metaType().id(), QMetaType::QVariantList);
    const auto list = map.value("list").toList();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(list[1].metaType().id(), QMetaType::Bool);
    EXPECT_EQ(list[2].metaType().id(), QMetaType::Double);
    EXPECT_EQ(list[3].toString(), QStringLiteral("s"));
    // Unsigned 64-bit values stay whole numbers.
    EXPECT_EQ(map.value("big").metaType().id(), QMetaType::ULongLong);
    EXPECT_EQ(map.value("big").toULongLong(), 18446744073709551615ull);
    EXPECT_FALSE(map.value("none").isValid());
}

// The view's readers return an optional and do not coerce: asking for the wrong type gives
// nullopt. Only an invalid variant counts as undefined.
TEST(QtConversion, ConvertibleOperations) {
    using vdr::style::conversion::ConversionError;
    EXPECT_TRUE(toConvertible(QVariant()).isUndefined());
    EXPECT_FALSE(toConvertible(QVariant(1.0)).isUndefined());

    // A string is never an array, although Qt could split it into a list.
    EXPECT_FALSE(toConvertible(QVariant(QStringLiteral("a,b"))).isArray());
    const auto list = toConvertible(QVariantList{QVariant(1.5), QVariant(true)});
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.arrayLength(), 2u);
    EXPECT_EQ(list.arrayMember(0).toDouble(), 1.5);
    EXPECT_EQ(list.arrayMember(1).toBool(), true);
    EXPECT_EQ(list.arrayMember(0).toBool(), std::nullopt);

    const auto object = toConvertible(QVariantMap{{"b", QVariant(2)}, {"a", QVariant(QStringLiteral("x"))}});
    ASSERT_TRUE(object.isObject());
    EXPECT_EQ(object.objectMember("a")->toString(), "x");
    EXPECT_FALSE(object.objectMember("missing"));
    std::vector<std::string> keys;
    // The callback returns nullopt to go on. When no call reports an error, eachMember returns
    // nullopt too, hence EXPECT_FALSE. QVariantMap is sorted by key, so "a" comes before "b"
    // although it was added second.
    EXPECT_FALSE(object.eachMember([&](const std::string& key, const auto&) -> std::optional<ConversionError> {
        keys.push_back(key);
        return std::nullopt;
    }));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    // An error from the callback ends the walk and is handed back to the caller; "stop at b" would
    // mean that the walk had gone on after "a".
    const auto stopped = object.eachMember([&](const std::string& key, const auto&) -> std::optional<ConversionError> {
        return ConversionError{"stop at " + key};
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->message, "stop at a");

    struct NumberCase {
        QVariant value;
        std::optional<double> number;
    };
    // Integers of either signedness and doubles count as numbers. A float, a numeric string and a
    // bool do not, although QVariant itself could convert them to double.
    const NumberCase numbers[] = {
        {QVariant(int(3)), 3.0},
        {QVariant(3.5), 3.5},
        {QVariant::fromValue(long(4)), 4.0},
        {QVariant(qlonglong(5)), 5.0},
        {QVariant(qulonglong(6)), 6.0},
        {QVariant::fromValue(ulong(7)), 7.0},
        {QVariant(1.5f), std::nullopt},
        {QVariant(QStringLiteral("3")), std::nullopt},
        {QVariant(true), std::nullopt},
    };
    for (const auto& c : numbers) {
        EXPECT_EQ(toConvertible(c.value).toDouble(), c.number) << c.value.typeName();
        EXPECT_EQ(toConvertible(c.value).toNumber(), c.number ? std::optional<float>(float(*c.number)) : std::nullopt)
            << c.value.typeName();
    }

    EXPECT_EQ(toConvertible(QVariant(QColor(Qt::red))).toString(), "rgba(255,0,0,1.000000)");
    EXPECT_EQ(toConvertible(QVariant(QColor(Qt::red))).toValue(),
              vdr::FeatureValue(std::string("rgba(255,0,0,1.000000)")));
    // The integer types part ways here: an int becomes a 64-bit integer, while a qlonglong becomes
    // the double 4.0. variantToFeatureValue differs on both: it rejects the int and keeps the
    // qlonglong an integer.
    EXPECT_EQ(toConvertible(QVariant(int(4))).toValue(), vdr::FeatureValue(std::int64_t(4)));
    EXPECT_EQ(toConvertible(QVariant(qlonglong(4))).toValue(), vdr::FeatureValue(4.0));
    EXPECT_EQ(toConvertible(QVariant(true)).toValue(), vdr::FeatureValue(true));
    // toValue is for scalars; a map, even an empty one, gives no value.
    EXPECT_FALSE(toConvertible(QVariant(QVariantMap{})).toValue());

    // Moving a view leaves the source undefined.
    auto first = toConvertible(QVariant(QStringLiteral("x")));
    auto second = std::move(first);
    EXPECT_EQ(second.toString(), "x");
}

TEST(QtConversion, GeoJsonFromVariants) {
    using vdr::style::conversion::ConversionError;
    // GeoJSON text is already x first, so [1,2] stays Point(1, 2), unlike the Feature below, whose
    // {10, 20} is swapped to (20, 10).
    const QByteArray text = R"({"type":"Point","coordinates":[1,2]})";

    ConversionError error;
    EXPECT_FALSE(toConvertible(QVariant(QString::fromUtf8(text))).toGeoJSON(error));
    EXPECT_EQ(error.message, "JSON data must be in QByteArray");

    // Cleared so that a message printed or checked next comes from this call and not from the one
    // before.
    error = {};
    const auto parsed = toConvertible(QVariant(text)).toGeoJSON(error);
    ASSERT_TRUE(parsed) << error.message;
    EXPECT_EQ(*parsed, vdr::GeoJSONValue(vdr::GeoGeometry(vdr::Point<double>(1, 2))));

    error = {};
    EXPECT_FALSE(toConvertible(QVariant(QByteArray("{"))).toGeoJSON(error));
    EXPECT_FALSE(error.message.empty());

    const Feature feature(Feature::PointType, {{{{10, 20}}}});
    const auto one = toConvertible(QVariant::fromValue(feature));
    // A variant holding a Feature reports itself as an object although it is no QVariantMap. The
    // two kinds of feature list below do the same.
    EXPECT_TRUE(one.isObject());
    error = {};
    const auto single = one.toGeoJSON(error);
    ASSERT_TRUE(single);
    ASSERT_TRUE(single->is<vdr::GeoFeature>());
    EXPECT_EQ(single->get<vdr::GeoFeature>().geometry, vdr::GeoGeometry(vdr::Point<double>(20, 10)));

    const auto many = toConvertible(QVariant::fromValue(QList<Feature>{feature, feature}));
    EXPECT_TRUE(many.isObject());
    const auto collection = many.toGeoJSON(error);
    ASSERT_TRUE(collection && collection->is<vdr::GeoFeatureCollection>());
    EXPECT_EQ(collection->get<vdr::GeoFeatureCollection>().size(), 2u);

    // A list stays a collection whatever its length: one feature in a std::list gives a collection
    // of size 1, not a single GeoFeature.
    const auto stdList = toConvertible(QVariant::fromValue(std::list<Feature>{feature}));
    EXPECT_TRUE(stdList.isObject());
    const auto fromStd = stdList.toGeoJSON(error);
    ASSERT_TRUE(fromStd && fromStd->is<vdr::GeoFeatureCollection>());
    EXPECT_EQ(fromStd->get<vdr::GeoFeatureCollection>().size(), 1u);
}

TEST(QtConversion, StyleConvertersReadQtValues) {
    using vdr::style::conversion::ConversionError;
    // Native Qt types stand where style JSON would have text or numbers: the int 2 is read as the
    // zoom 2.0f and the QColor as the colour (1, 0, 0, 1).
    const QVariantMap layerValue{
        {"id", QStringLiteral("water")},
        {"type", QStringLiteral("fill")},
        {"source", QStringLiteral("s")},
        {"minzoom", QVariant(int(2))},
        {"paint", QVariantMap{{"fill-color", QVariant(QColor(Qt::red))}, {"fill-opacity", QVariant(0.5)}}},
    };
    ConversionError error;
    const auto layer =
        vdr::style::conversion::convertStyleValue<std::unique_ptr<vdr::style::Layer>>(toConvertible(layerValue), error);
    // The result is an optional around a unique_ptr, so both layers are tested before the pointer
    // is used.
    ASSERT_TRUE(layer && *layer) << error.message;
    EXPECT_EQ((*layer)->getID(), "water");
    EXPECT_EQ((*layer)->getMinZoom(), 2.0f);
    const auto* fill = dynamic_cast<const vdr::style::FillLayer*>(layer->get());
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->getFillColor().asConstant(), vdr::Color(1, 0, 0, 1));

    const auto missingId = vdr::style::conversion::convertStyleValue<std::unique_ptr<vdr::style::Layer>>(
        toConvertible(QVariantMap{{"type", QStringLiteral("fill")}}), error);
    EXPECT_FALSE(missingId);
    EXPECT_EQ(error.message, "layer must have an id");
}

// The conversion must cut off deep nesting instead of following it to the end, and lose only the
// property concerned: "flat" still arrives.
TEST(QtConversion, FeaturePropertiesNestedTooDeepBecomeNull) {
    vdr::test::LogCapture log;
    // The number is wrapped 20000 times, in a map when i is even and in a list when it is odd. The
    // last i is 19999, so the outermost level is a list.
    QVariant deep = 1.0;
    for (int i = 0; i < 20000; ++i)
        deep = (i % 2) ? QVariant(QVariantList{deep}) : QVariant(QVariantMap{{"a", deep}});
    QVeldra::Feature feature;
    feature.type = QVeldra::Feature::PointType;
    feature.geometry = {{{QVeldra::Coordinate(1, 2)}}};
    feature.properties = {{"deep", deep}, {"flat", 3.0}};
    const auto converted = QVeldra::featureToGeoJson(feature);
    EXPECT_TRUE(log.waitFor("Feature property nests deeper than 256 levels: it is left out"));
    EXPECT_EQ(converted.properties.at("flat"), vdr::FeatureValue(3.0));
    // 256 levels are kept, the rest is null.
    const vdr::FeatureValue* value = &converted.properties.at("deep");
    int levels = 0;
    // Walks down through maps and lists, counting a level for each container passed, and stops at
    // the first value that is neither. With 256 containers kept, that is the null in place of the
    // 257th.
    while (true) {
        if (const auto* map = value->getIf<vdr::PropertyMap>())
            value = &map->at("a");
        else if (const auto* array = value->getIf<vdr::FeatureValueArray>())
            value = &array->at(0);
        else
            break;
        ++levels;
    }
    EXPECT_EQ(levels, 256);
    EXPECT_TRUE(value->is<vdr::NullValue>());
    // Qt destroys nested variants recursively: unwind ours level by level.
    feature.properties.clear();
    // The feature's copy had to go first, or its destructor would later release the whole chain in
    // one recursion.
    while (deep.metaType().id() == QMetaType::QVariantList || deep.metaType().id() == QMetaType::QVariantMap) {
        // Copied out before deep is overwritten: inner then shares the next level, so the
        // assignment frees just the outer container and does not recurse into the rest.
        QVariant inner =
            deep.metaType().id() == QMetaType::QVariantList ? deep.toList().at(0) : deep.toMap().value("a");
        deep = inner;
    }
}
