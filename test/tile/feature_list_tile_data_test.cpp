/*
 * Checks tile data that serves an in-memory feature list, following the path from data to layer to
 * feature. sample() builds the seven features that all but the last test read by index, so a
 * change to its order has to be carried into the type table and the index lookups. Ownership is
 * checked by comparing addresses with the list itself, since equal contents would also pass for a
 * copy. The last test swaps in a small feature class of its own to exercise the base class's
 * in-place lookup.
 */
#include <vdr/tile/feature_list_tile_data.hpp>

#include <vdr/geometry/polygon_correction.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vdr;

namespace {

using P = TilePoint;

std::shared_ptr<const TileGeoFeatures> sample() {
    // A bow tie: correction splits it into two closed, oriented rings.
    MultiPolygon<std::int16_t> bowTie{{{{0, 0}, {100, 100}, {100, 0}, {0, 100}, {0, 0}}}};
    return std::make_shared<const TileGeoFeatures>(TileGeoFeatures{
        {P{5, 6}, {{"name", "a"}, {"none", NullValue()}}, std::uint64_t(7)},
        {MultiPoint<std::int16_t>{{1, 1}, {2, 2}}, {}, {}},
        {LineString<std::int16_t>{{0, 0}, {9, 9}}, {}, "line"},
        {MultiLineString<std::int16_t>{{{0, 0}, {1, 1}}}, {}, {}},
        {bowTie, {}, {}},
        {MultiGeometry<std::int16_t>{P{1, 1}}, {}, {}},
        {EmptyGeometry{}, {}, {}},
    });
}

}  // namespace

TEST(FeatureListTileData, OneLayerWhateverTheName) {
    const auto list = sample();
    FeatureListTileData data(list);
    for (const char* name : {"", "anything", "points"}) {
        auto layer = data.getLayer(name);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->getName(), "");
        EXPECT_EQ(layer->featureCount(), list->size());
    }
    // Valid indexes end at size - 1, so with seven features index 7 is the first that must throw.
    EXPECT_THROW(data.getLayer("")->getFeature(list->size()), std::out_of_range);
}

TEST(FeatureListTileData, ClonesAndLayersShareTheList) {
    const auto list = sample();
    auto data = std::make_unique<FeatureListTileData>(list);
    auto clone = data->clone();
    auto layer = clone->getLayer("x");
    // Data and clone both go before the feature is read, so the layer alone has to keep what its
    // features need.
    data.reset();
    clone.reset();
    auto feature = layer->getFeature(0);
    EXPECT_EQ(&feature->getProperties(), &(*list)[0].properties.get());
}

TEST(FeatureListTileData, FeatureTypesValuesAndIds) {
    FeatureListTileData data(sample());
    auto layer = data.getLayer("");
    // One entry per index of sample(). Multi geometries report the type of their single form. A
    // feature added there needs an entry here too, or the loop reads past the array.
    const FeatureGeometryType types[] = {FeatureGeometryType::Point,      FeatureGeometryType::Point,
                                         FeatureGeometryType::LineString, FeatureGeometryType::LineString,
                                         FeatureGeometryType::Polygon,    FeatureGeometryType::Unknown,
                                         FeatureGeometryType::Unknown};
    for (std::size_t i = 0; i < layer->featureCount(); ++i)
        EXPECT_EQ(layer->getFeature(i)->getType(), types[i]) << i;

    auto first = layer->getFeature(0);
    EXPECT_EQ(first->getValue("name"), FeatureValue("a"));
    // A null property is a present value, unlike the nullopt of a missing key.
    EXPECT_EQ(first->getValue("none"), FeatureValue(NullValue()));
    EXPECT_EQ(first->getValue("missing"), std::nullopt);
    // In place: the list's own values, a null one included.
    ASSERT_NE(first->findValue("name"), nullptr);
    EXPECT_EQ(*first->findValue("name"), FeatureValue("a"));
    // Two separate feature objects return one address, so the value lives in the list and not in
    // the feature.
    EXPECT_EQ(first->findValue("name"), layer->getFeature(0)->findValue("name"));
    ASSERT_NE(first->findValue("none"), nullptr);
    EXPECT_EQ(*first->findValue("none"), FeatureValue(NullValue()));
    EXPECT_EQ(first->findValue("missing"), nullptr);
    EXPECT_EQ(first->getID(), FeatureIdentifier(std::uint64_t(7)));
    EXPECT_EQ(layer->getFeature(2)->getID(), FeatureIdentifier("line"));
    EXPECT_EQ(layer->getFeature(1)->getID(), FeatureIdentifier());
}

TEST(FeatureListTileData, GeometriesAreConvertedOnceAndPolygonsCorrected) {
    const auto list = sample();
    FeatureListTileData data(list);
    auto layer = data.getLayer("");
    auto point = layer->getFeature(0);
    const GeometryCollection& g = point->getGeometries();
    EXPECT_EQ(g, (GeometryCollection{{P{5, 6}}}));
    EXPECT_EQ(&point->getGeometries(), &g);  // cached

    // Both points of a multipoint share one inner list.
    EXPECT_EQ(layer->getFeature(1)->getGeometries(), (GeometryCollection{{P{1, 1}, P{2, 2}}}));

    auto polygon = layer->getFeature(4);
    // The plain conversion keeps the bow tie as one ring, so the two rings expected below can only
    // come from correction.
    const GeometryCollection raw = toGeometryCollection((*list)[4].geometry);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(polygon->getGeometries(), correctPolygons(raw));
    EXPECT_EQ(polygon->getGeometries().size(), 2u);

    // A geometry collection gives no lists even though this one holds a point.
    EXPECT_TRUE(layer->getFeature(5)->getGeometries().empty());
    EXPECT_TRUE(layer->getFeature(6)->getGeometries().empty());
}

namespace {

// A feature with only the copying lookup, as outside features may be.
class CopyingFeature final : public TileDataFeature {
public:
    CopyingFeature() : TileDataFeature(FeatureGeometryType::Point) {}
    std::optional<FeatureValue> getValue(const std::string& key) const override {
        if (key == "missing")
            return std::nullopt;
        // Each call builds a new value, so findValue has nothing in the feature to point at and
        // must store the copy itself.
        return FeatureValue(key + " value, long enough to live on the heap");
    }
    const GeometryCollection& getGeometries() const override { return geometries; }
    GeometryCollection geometries;
};

}  // namespace

TEST(FeatureListTileData, InPlaceLookupFallsBackToTheLastCopy) {
    const CopyingFeature feature;
    const FeatureValue* a = feature.findValue("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*a, FeatureValue("a value, long enough to live on the heap"));
    // The first pointer is read before this second lookup and not after it, because the fallback
    // keeps only the last copy.
    const FeatureValue* b = feature.findValue("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(*b, FeatureValue("b value, long enough to live on the heap"));
    EXPECT_EQ(feature.findValue("missing"), nullptr);
}
