/*
 * Pins down how the variant types for feature values, identifiers, geometries and whole GeoJSON
 * documents start out, pick an alternative, compare, copy and report wrong access. Equality covers
 * the alternative as well as the payload, so one number held in two types gives unequal values.
 * The cases build their values in memory, without parsing text, and share no state, so they can
 * run in any order.
 */
#include <vdr/util/feature.hpp>
#include <vdr/util/geo_json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vdr;

TEST(FeatureValue, DefaultsToFirstAlternative) {
    EXPECT_TRUE(FeatureValue().is<NullValue>());
    EXPECT_TRUE(GeoGeometry().is<EmptyGeometry>());
    EXPECT_TRUE(FeatureIdentifier().is<NullValue>());
    EXPECT_TRUE(GeoFeature().id.is<NullValue>());
    EXPECT_TRUE(GeoJSONValue().is<GeoGeometry>());
}

TEST(FeatureValue, NumericAlternativesAreDistinct) {
    const FeatureValue u(std::uint64_t(5)), s(std::int64_t(5)), d(5.0);
    EXPECT_NE(u, s);
    EXPECT_NE(u, d);
    EXPECT_NE(s, d);
    EXPECT_EQ(u, FeatureValue(std::uint64_t(5)));
    // Doubles compare by value and not by bits: the two zeros differ in their sign bit and still
    // match.
    EXPECT_EQ(FeatureValue(0.0), FeatureValue(-0.0));
    EXPECT_NE(FeatureIdentifier(std::uint64_t(1)), FeatureIdentifier(std::int64_t(1)));
    EXPECT_NE(FeatureIdentifier(1.0), FeatureIdentifier(std::int64_t(1)));
}

TEST(FeatureValue, ConstructionPicksTheAlternativeOfThePayload) {
    EXPECT_TRUE(FeatureValue(true).is<bool>());
    EXPECT_TRUE(FeatureValue(3).is<std::int64_t>());
    EXPECT_TRUE(FeatureValue(3u).is<std::uint64_t>());
    EXPECT_TRUE(FeatureValue(2.5).is<double>());
    // A string literal also converts to bool by way of its pointer, so this guards against the
    // text ending up as true.
    EXPECT_TRUE(FeatureValue("text").is<std::string>());
    EXPECT_TRUE(FeatureValue(FeatureValueArray{1, 2}).is<FeatureValueArray>());
    EXPECT_TRUE(FeatureValue(PropertyMap{{"a", 1}}).is<PropertyMap>());
}

TEST(FeatureValue, NaNIsNeverEqual) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    FeatureValue a(nan);
    // The same object stands on both sides, so a comparison that took equal addresses as a
    // shortcut would fail here.
    EXPECT_NE(a, a);
    FeatureValue array(FeatureValueArray{nan});
    FeatureValue copy = array;
    EXPECT_NE(array, copy);
}

TEST(FeatureValue, PropertyMapEqualityIgnoresOrder) {
    PropertyMap a, b;
    a["x"] = 1;
    a["y"] = "two";
    a["z"] = 3.0;
    b["z"] = 3.0;
    b["y"] = "two";
    b["x"] = 1;
    EXPECT_EQ(FeatureValue(a), FeatureValue(b));
    // The number stays 1, but 1u is held as unsigned while the 1 in the other map is held as
    // signed.
    b["x"] = 1u;
    EXPECT_NE(FeatureValue(a), FeatureValue(b));
    b.erase("x");
    EXPECT_NE(FeatureValue(a), FeatureValue(b));
}

TEST(FeatureValue, CopiesAreDeep) {
    FeatureValue source(FeatureValueArray{1, FeatureValue(PropertyMap{{"k", "v"}})});
    FeatureValue copy = source;
    copy.get<FeatureValueArray>()[0] = 7;
    // Writes two levels down, to show that the map inside the array was cloned too and not shared
    // with the source.
    copy.get<FeatureValueArray>()[1].get<PropertyMap>()["k"] = "changed";
    EXPECT_EQ(source.get<FeatureValueArray>()[0], FeatureValue(1));
    EXPECT_EQ(source.get<FeatureValueArray>()[1].get<PropertyMap>().at("k"), FeatureValue("v"));
    EXPECT_NE(source, copy);
}

TEST(FeatureValue, MovedFromValueStaysUsable) {
    FeatureValue source(FeatureValueArray{1, 2});
    FeatureValue target = std::move(source);
    EXPECT_EQ(target.get<FeatureValueArray>().size(), 2u);
    // Nothing is asserted about what the source holds after the move, just that it can be assigned
    // and read again.
    source = FeatureValue("again");
    EXPECT_EQ(source, FeatureValue("again"));
}

TEST(FeatureValue, WrongAlternativeAccessThrows) {
    FeatureValue v(1.5);
    // A mismatch gives a null pointer from getIf() but an exception from get().
    EXPECT_EQ(v.getIf<std::string>(), nullptr);
    try {
        v.get<std::string>();
        FAIL() << "expected bad_variant_access";
    } catch (const ostrel::util::bad_variant_access& e) {
        EXPECT_STREQ(e.what(), "in get<T>()");
    }
}

TEST(GeoGeometry, EqualityFollowsShapeAndOrder) {
    using P = Point<double>;
    GeoGeometry line = LineString<double>{P{0, 0}, P{1, 1}};
    GeoGeometry same = LineString<double>{P{0, 0}, P{1, 1}};
    GeoGeometry reversed = LineString<double>{P{1, 1}, P{0, 0}};
    GeoGeometry points = MultiPoint<double>{P{0, 0}, P{1, 1}};
    EXPECT_EQ(line, same);
    EXPECT_NE(line, reversed);
    EXPECT_NE(line, points);  // same coordinates, different alternative

    GeoGeometry collection = MultiGeometry<double>{line, GeoGeometry(P{2, 3})};
    GeoGeometry copy = collection;
    EXPECT_EQ(collection, copy);
    copy.get<MultiGeometry<double>>()[1] = GeoGeometry(P{2, 4});
    EXPECT_NE(collection, copy);
}

TEST(GeoFeature, EqualityComparesIdGeometryAndProperties) {
    GeoFeature a{Point<double>{1, 2}, PropertyMap{{"name", "a"}}, FeatureIdentifier(std::uint64_t(7))};
    GeoFeature b = a;
    EXPECT_EQ(a, b);
    b.id = std::int64_t(7);
    EXPECT_NE(a, b);
    // Restores b, so that the name is the one difference left for the next comparison.
    b = a;
    b.properties["name"] = "b";
    EXPECT_NE(a, b);

    GeoJSONValue value = geoJsonFromFeature(a);
    ASSERT_TRUE(value.is<GeoFeature>());
    EXPECT_EQ(value.get<GeoFeature>(), a);
}
