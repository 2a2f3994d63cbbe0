/*
 * Exercises AnnotationStore from both of its outlets: the layers, source and images it puts into a
 * style, and the features it cuts for a tile. The fixture pairs a store with an empty style; tests
 * add, update and remove annotations, then read the style back or ask getTileData for a tile.
 * Shape layers enter the style as soon as they are added, while the source and the point layer
 * wait for updateStyle. Changes also raise a dirty flag, which update returns and updateData
 * clears once it has sent new data to the registered tiles. The last tests run real tiles on a
 * worker pool to watch that delivery.
 */
#include <vdr/actor/scheduler.hpp>
#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/map/annotation_geometry_tile.hpp>
#include <vdr/map/annotation_store.hpp>
#include <vdr/map/annotation_tile_data.hpp>
#include <vdr/map/fill_annotation_impl.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>
#include <vdr/style/layers/generated/line_layer.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/tile_projection.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdr;

namespace {

// Spelled out: a copy of the library's constant could be made before it is.
const std::string points = "org.veldra.annotations.points";

// One name serves twice: as the id of the shape's style layer and as the name of the tile layer
// that carries its geometry. Id 7 gives "org.veldra.annotations.shape.7".
std::string shapeLayer(AnnotationID id) {
    return "org.veldra.annotations.shape." + std::to_string(id);
}

LineAnnotation line(std::vector<Point<double>> points_, float width = 2) {
    LineAnnotation annotation;
    annotation.geometry = LineString<double>(points_.begin(), points_.end());
    annotation.width = width;
    return annotation;
}

FillAnnotation fill(std::vector<Point<double>> ring) {
    FillAnnotation annotation;
    annotation.geometry = Polygon<double>{LinearRing<double>(ring.begin(), ring.end())};
    annotation.opacity = 0.5f;
    return annotation;
}

// Lists ids in drawing order, bottom layer first, so comparing whole vectors checks the stacking
// as well as the presence of layers.
std::vector<std::string> layerIDs(style::Style& style) {
    std::vector<std::string> ids;
    for (const style::Layer* layer : style.getLayers())
        ids.push_back(layer->getID());
    return ids;
}

// The ids of the point features in a tile's data.
std::set<AnnotationID> pointIDs(AnnotationTileData& data) {
    std::set<AnnotationID> ids;
    // A missing point layer and an empty one both give an empty set; a test that cares about the
    // difference has to ask getLayer itself. Callers dereference the result of getTileData, which
    // is null for an empty store, so they need at least one annotation in it.
    auto layer = data.getLayer(points);
    if (!layer)
        return ids;
    for (std::size_t i = 0; i < layer->featureCount(); ++i)
        ids.insert(layer->getFeature(i)->getID().get<std::uint64_t>());
    return ids;
}

class AnnotationStoreTest : public ::testing::Test {
protected:
    // Runs after both members exist, so the store is already attached when the style loads. It
    // does not call updateStyle; tests that need the source or the point layer do so themselves.
    AnnotationStoreTest() { style.loadJSON(R"({"version":8,"sources":{},"layers":[]})"); }

    // Must stay above the store, which is built on this style and goes on changing it: members are
    // destroyed in reverse order, so the style outlives the store.
    style::Style style{nullptr, 1.0f, TaggedScheduler{1, Scheduler::background()}};
    AnnotationStore store{style};
};

TEST_F(AnnotationStoreTest, IdsComeFromOneCounterAndAreNeverReused) {
    EXPECT_EQ(store.add(SymbolAnnotation{{1, 1}, "a"}), 0u);
    EXPECT_EQ(store.add(line({{0, 0}, {1, 1}})), 1u);
    store.remove(1);
    EXPECT_EQ(store.add(fill({{0, 0}, {1, 0}, {1, 1}})), 2u);
    // Latitude 91 lies outside -90 to 90. The id 3 is taken before the check fails, which is why
    // the next add returns 4.
    EXPECT_THROW(store.add(SymbolAnnotation{{0, 91}, ""}), std::domain_error);
    EXPECT_EQ(store.add(SymbolAnnotation{{0, 0}, ""}), 4u) << "a refused symbol still spends its id";
    // The fill with id 2 is absent because shapes have tile layers of their own, and 3 was never
    // stored.
    EXPECT_EQ(pointIDs(*store.getTileData({0, 0, 0})), (std::set<AnnotationID>{0, 4}));
}

TEST_F(AnnotationStoreTest, StyleGetsTheSourceThePointLayerShapeLayersAndImages) {
    // One shape is added before updateStyle and one after it, so both ways into the style are
    // covered.
    const AnnotationID first = store.add(line({{0, 0}, {10, 10}}));
    // A shape's layer goes into the current style at once.
    ASSERT_TRUE(style.getLayer(shapeLayer(first)));
    store.updateStyle();
    const AnnotationID second = store.add(fill({{0, 0}, {5, 0}, {5, 5}}));

    style::Source* source = style.getSource(AnnotationStore::SourceID);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->getType(), style::SourceType::Annotations);

    // Shapes stack below the point symbols, later ids above earlier ones.
    EXPECT_EQ(layerIDs(style), (std::vector<std::string>{shapeLayer(first), shapeLayer(second), points}));
    style::Layer* pointLayer = style.getLayer(points);
    EXPECT_STREQ(pointLayer->getTypeInfo()->type, "symbol");
    EXPECT_EQ(pointLayer->getSourceID(), AnnotationStore::SourceID);
    EXPECT_EQ(pointLayer->getSourceLayer(), points);
    // The icon name is computed per feature from its "sprite" property. A symbol with icon "a"
    // asks for the image "org.veldra.annotations.a", the same prefix that addImage puts before its
    // names.
    const FeatureValue iconImage = pointLayer->getProperty("icon-image").value;
    const FeatureValue expected = FeatureValueArray{
        "image", FeatureValueArray{"concat", "org.veldra.annotations.",
                                   FeatureValueArray{"to-string", FeatureValueArray{"get", "sprite"}}}};
    EXPECT_EQ(iconImage, expected);
    EXPECT_EQ(pointLayer->getProperty("icon-allow-overlap").value, FeatureValue(true));
    EXPECT_EQ(pointLayer->getProperty("icon-ignore-placement").value, FeatureValue(true));

    // The cast gives null for another layer class, so the assertion checks the kind of layer and
    // guards the calls below.
    auto* lineLayer = dynamic_cast<style::LineLayer*>(style.getLayer(shapeLayer(first)));
    ASSERT_TRUE(lineLayer);
    EXPECT_EQ(lineLayer->getSourceLayer(), shapeLayer(first));
    EXPECT_EQ(lineLayer->getProperty("line-join").value, FeatureValue("round"));
    EXPECT_EQ(lineLayer->getProperty("line-width").value, FeatureValue(2.0));
    auto* fillLayer = dynamic_cast<style::FillLayer*>(style.getLayer(shapeLayer(second)));
    ASSERT_TRUE(fillLayer);
    EXPECT_EQ(fillLayer->getProperty("fill-opacity").value, FeatureValue(0.5));

    // The image goes in before the style is replaced, so finding it afterwards shows that the
    // store keeps images itself and hands them over again.
    store.addImage(std::make_unique<style::Image>("pin", PremultipliedRgbaImage(Size{1, 1}), 2.0f));

    // A new style gets everything again, in id order.
    style.loadJSON(R"({"version":8,"sources":{},"layers":[]})");
    // Loading drops the annotation layers too, and the store does not react by itself: they stay
    // away until the next updateStyle.
    EXPECT_TRUE(layerIDs(style).empty());
    store.updateStyle();
    EXPECT_EQ(layerIDs(style), (std::vector<std::string>{shapeLayer(first), shapeLayer(second), points}));
    const auto image = style.getImage("org.veldra.annotations.pin");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getPixelRatio(), 2.0f);

    // Removal reaches the style at once, without another updateStyle.
    store.remove(first);
    EXPECT_FALSE(style.getLayer(shapeLayer(first)));
}

TEST_F(AnnotationStoreTest, ChangingAShapesKindReplacesItsLayer) {
    // Brings in the point layer first, so that the replaced shape layer can be seen to stay below
    // it.
    store.updateStyle();
    const AnnotationID id = store.add(line({{0, 0}, {10, 10}}));
    EXPECT_STREQ(style.getLayer(shapeLayer(id))->getTypeInfo()->type, "line");
    EXPECT_TRUE(store.update(id, fill({{0, 0}, {10, 0}, {10, 10}})));
    style::Layer* replaced = style.getLayer(shapeLayer(id));
    ASSERT_TRUE(replaced);
    EXPECT_STREQ(replaced->getTypeInfo()->type, "fill");
    EXPECT_EQ(replaced->getProperty("fill-opacity").value, FeatureValue(0.5));
    EXPECT_EQ(layerIDs(style), (std::vector<std::string>{shapeLayer(id), points}));
    EXPECT_TRUE(store.update(id, line({{0, 0}, {1, 1}}, 7)));
    EXPECT_STREQ(style.getLayer(shapeLayer(id))->getTypeInfo()->type, "line");
    EXPECT_EQ(style.getLayer(shapeLayer(id))->getProperty("line-width").value, FeatureValue(7.0));
}

TEST_F(AnnotationStoreTest, UpdatesReportTheDirtyFlag) {
    const AnnotationID id = store.add(SymbolAnnotation{{1, 2}, "a"});
    // Clears the flag raised by the add. Without this the next update would return true although
    // it changes nothing.
    store.updateData();
    EXPECT_FALSE(store.update(id, SymbolAnnotation{{1, 2}, "a"}));
    EXPECT_FALSE(store.update(99, SymbolAnnotation{{1, 2}, "a"})) << "an unknown id changes nothing";
    EXPECT_FALSE(store.update(id, line({{0, 0}, {1, 1}}))) << "a symbol id is not a shape";
    EXPECT_THROW(store.update(id, SymbolAnnotation{{1, 95}, "a"}), std::domain_error);
    EXPECT_EQ(pointIDs(*store.getTileData({0, 0, 0})), (std::set<AnnotationID>{id})) << "a refused update keeps";
    EXPECT_TRUE(store.update(id, SymbolAnnotation{{1, 2}, "b"}));
    // The return value is the store's flag, not a verdict on this call: the symbol is identical,
    // but the change one line earlier is still waiting for updateData.
    EXPECT_TRUE(store.update(id, SymbolAnnotation{{1, 2}, "b"})) << "still dirty: the change was not sent";
    store.updateData();
    // Raises the flag although nothing is removed. The update below uses an unknown id, so its
    // true can only come from here.
    store.remove(12345);
    EXPECT_TRUE(store.update(99, SymbolAnnotation{{0, 0}, ""})) << "removing an unknown id sets dirty";
}

TEST(FillAnnotationImpl, ClosesOpenRingsOnly) {
    using Ring = LinearRing<double>;
    // Goes straight to FillAnnotationImpl, without store or tiles, to see the geometry before
    // cutting. The lambda returns by value, so the result outlives the temporary it is read from.
    const auto stored = [](ShapeAnnotationGeometry geometry) {
        FillAnnotation annotation;
        annotation.geometry = std::move(geometry);
        return FillAnnotationImpl(0, annotation).annotation.geometry;
    };
    const Ring open{{0, 0}, {10, 0}, {10, 10}};
    const Ring closed{{0, 0}, {10, 0}, {10, 10}, {0, 0}};
    EXPECT_EQ(std::get<Polygon<double>>(stored(Polygon<double>{open})), (Polygon<double>{closed}));
    EXPECT_EQ(std::get<Polygon<double>>(stored(Polygon<double>{closed})), (Polygon<double>{closed}));
    // An empty ring has no first point to repeat and must come back empty.
    EXPECT_EQ(std::get<Polygon<double>>(stored(Polygon<double>{Ring{}})), (Polygon<double>{Ring{}}));
    // Rings are judged one by one: in the first polygon the open ring gains a point while its
    // closed neighbour stays as it is.
    EXPECT_EQ(std::get<MultiPolygon<double>>(stored(MultiPolygon<double>{{open, closed}, {open}})),
              (MultiPolygon<double>{{closed, closed}, {closed}}));
    const LineString<double> path{{0, 0}, {1, 1}, {2, 0}};
    EXPECT_EQ(std::get<LineString<double>>(stored(path)), path) << "lines are passed on as they are";
}

TEST_F(AnnotationStoreTest, AFillRingReachesTheTileClosed) {
    store.add(fill({{0, 0}, {10, 0}, {10, 10}}));
    // The fixture's store is new, so the fill has id 0. The tile data is a temporary that dies at
    // the end of this statement; the layer must keep its features alive without it.
    auto layer = store.getTileData({0, 0, 0})->getLayer(shapeLayer(0));
    ASSERT_TRUE(layer);
    const GeometryCollection& rings = layer->getFeature(0)->getGeometries();
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].front(), rings[0].back());
    FillAnnotation empty;
    empty.geometry = Polygon<double>{LinearRing<double>{}};
    const AnnotationID none = store.add(empty);
    EXPECT_FALSE(store.getTileData({0, 0, 0})->getLayer(shapeLayer(none))) << "an empty ring draws nothing";
}

TEST_F(AnnotationStoreTest, TileDataOfSymbols) {
    // With no annotations at all there is no data object, unlike a tile that merely has nothing in
    // it.
    EXPECT_EQ(store.getTileData({0, 0, 0}), nullptr);
    store.add(fill({{100, 10}, {101, 10}, {101, 11}}));
    // At zoom 3 a tile is 45 degrees wide, so x = 0 covers longitudes -180 to -135, far from the
    // fill at 100. The point layer is still there, with no features.
    auto onlyFill = store.getTileData({3, 0, 0});
    ASSERT_TRUE(onlyFill);
    ASSERT_TRUE(onlyFill->getLayer(points));
    EXPECT_EQ(onlyFill->getLayer(points)->featureCount(), 0u);
    EXPECT_FALSE(onlyFill->getLayer(shapeLayer(0))) << "the fill misses this tile";

    const AnnotationID border = store.add(SymbolAnnotation{{0, 10}, ""});
    const AnnotationID polar = store.add(SymbolAnnotation{{-100, 89}, "star"});
    // Longitude 0 is the border of the zoom-1 tiles x = 0 and x = 1.
    EXPECT_EQ(pointIDs(*store.getTileData({1, 0, 0})).count(border), 1u);
    EXPECT_EQ(pointIDs(*store.getTileData({1, 1, 0})).count(border), 1u);
    // Row 1 of zoom 1 is the southern half, and the symbol lies at latitude 10. Sharing happens
    // only across the border the symbol lies on.
    EXPECT_EQ(pointIDs(*store.getTileData({1, 1, 1})).count(border), 0u);

    // This tile holds both symbols. The loop tells them apart by id, so the test does not depend
    // on the order of features.
    auto data = store.getTileData({1, 0, 0});
    auto layer = data->getLayer(points);
    for (std::size_t i = 0; i < layer->featureCount(); ++i) {
        auto feature = layer->getFeature(i);
        EXPECT_EQ(feature->getType(), FeatureGeometryType::Point);
        const TilePoint p = feature->getGeometries().at(0).at(0);
        if (feature->getID() == FeatureIdentifier(std::uint64_t(border))) {
            // The symbol was added with an empty icon name, which the tile data replaces by this
            // one.
            EXPECT_EQ(*feature->getValue("sprite"), FeatureValue("default_marker"));
            EXPECT_EQ(p.x, 8192) << "on the tile's right edge";
        } else {
            EXPECT_EQ(feature->getID(), FeatureIdentifier(std::uint64_t(polar)));
            EXPECT_EQ(*feature->getValue("sprite"), FeatureValue("star"));
            // Latitude 89 is drawn at the top of the world.
            EXPECT_EQ(p.y, 0);
        }
        EXPECT_FALSE(feature->getValue("other"));
    }
    EXPECT_THROW(layer->getFeature(layer->featureCount()), std::out_of_range);
}

TEST_F(AnnotationStoreTest, ShapesAreCutPerTileUpToZoom16) {
    // A line through the middle of the western half; a fill across the zoom-1 border at longitude 0.
    const AnnotationID road = store.add(line({{-90, 0}, {-45, 30}}));
    const AnnotationID park = store.add(fill({{-10, 10}, {10, 10}, {10, 20}, {-10, 20}}));

    // This tile begins at longitude 0, and the road ends at -45.
    auto east = store.getTileData({1, 1, 0});
    EXPECT_FALSE(east->getLayer(shapeLayer(road))) << "the line leaves this tile";
    auto parkLayer = east->getLayer(shapeLayer(park));
    ASSERT_TRUE(parkLayer);
    auto feature = parkLayer->getFeature(0);
    EXPECT_EQ(feature->getType(), FeatureGeometryType::Polygon);
    EXPECT_EQ(feature->getID(), FeatureIdentifier(std::uint64_t(park)));
    EXPECT_EQ(*feature->getValue(""), FeatureValue("")) << "the one empty property";
    // Starts at the largest 16-bit value, so the first point read replaces it.
    std::int16_t minX = 32767;
    for (const auto& ring : feature->getGeometries())
        for (const auto& p : ring)
            minX = std::min(minX, p.x);
    // A zoom-1 tile spans 180 degrees in 8192 units, so the fill's edge at -10 degrees would lie
    // at about -455. The cut moves it to the end of the buffer.
    EXPECT_EQ(minX, -255) << "cut with the 255-unit buffer";

    auto west = store.getTileData({1, 0, 0});
    auto roadLayer = west->getLayer(shapeLayer(road));
    ASSERT_TRUE(roadLayer);
    EXPECT_EQ(roadLayer->getFeature(0)->getType(), FeatureGeometryType::LineString);

    // Zoom 16 is the deepest cut; the tiler refuses deeper tiles.
    const double x = (-67.5 + 180) / 360 * 65536;
    const double latitude = 15.0;
    // The Web Mercator row, counted from the north edge in zoom-16 tiles. The column above comes
    // to 112.5 / 360 * 65536 = 20480.
    const double y =
        (1 - std::log(std::tan(latitude * M_PI / 180) + 1 / std::cos(latitude * M_PI / 180)) / M_PI) / 2 * 65536;
    EXPECT_NO_THROW(store.getTileData({16, std::uint32_t(x), std::uint32_t(y)}));
}

TEST_F(AnnotationStoreTest, ClonesShareTheirFeatures) {
    store.add(SymbolAnnotation{{5, 5}, "a"});
    auto data = store.getTileData({0, 0, 0});
    auto copy = data->clone();
    auto a = data->getLayer(points)->getFeature(0);
    auto b = copy->getLayer(points)->getFeature(0);
    EXPECT_EQ(a->getGeometries(), b->getGeometries());
    // Equal geometry would also hold for a deep copy; equal addresses show that the clone refers
    // to the same record.
    EXPECT_EQ(&a->getGeometries(), &b->getGeometries()) << "one shared record";
    EXPECT_FALSE(copy->getLayer("nothing"));
}

TEST_F(AnnotationStoreTest, SymbolIndexAnswersAsABruteForceScanDoes) {
    // The fixed seed repeats the same generator output on every run, so a failure can be replayed.
    std::mt19937 random(45);
    std::uniform_real_distribution<double> longitude(-180, 180);
    // Stays inside the Mercator limit of about 85.05 degrees. Symbols nearer the poles are drawn
    // at the world's edge, which the plain bounds check below does not imitate.
    std::uniform_real_distribution<double> latitude(-85, 85);
    std::vector<std::pair<AnnotationID, Point<double>>> all;
    for (int i = 0; i < 3000; ++i) {
        // Some on tile borders of zoom 2 exactly.
        Point<double> p{longitude(random), latitude(random)};
        // For a multiple of 10, i % 4 is 0 or 2, so these longitudes are 0 or -180: i = 10 gives
        // -180 and i = 20 gives 0.
        if (i % 10 == 0)
            p.x = -90.0 * (i % 4);
        all.emplace_back(store.add(SymbolAnnotation{p, ""}), p);
    }
    // Remove a few, so that the index's removal is judged as well.
    for (int i = 0; i < 3000; i += 7) {
        store.remove(all[i].first);
        // Marks the entry as removed with the largest id instead of erasing it, so the indices of
        // the remaining entries stay valid while the loop steps by 7.
        all[i].first = ~AnnotationID(0);
    }

    std::uniform_int_distribution<int> zoom(0, 7);
    for (int t = 0; t < 200; ++t) {
        const std::uint8_t z = std::uint8_t(zoom(random));
        // Zoom z has 2^z columns and rows; z = 3 draws from 0 to 7, and z = 0 only 0.
        std::uniform_int_distribution<std::uint32_t> coordinate(0, (1u << z) - 1);
        // Braces fix the order of evaluation, so x is drawn before y.
        const CanonicalTileID tile{z, coordinate(random), coordinate(random)};
        const GeoBounds bounds = tileBounds(tile);
        std::set<AnnotationID> expected;
        for (const auto& [id, p] : all) {
            if (id == ~AnnotationID(0))
                continue;
            // Inclusive on all four sides, because a symbol on a border belongs to both
            // neighbours. The 1e-9 degrees absorb rounding in the computed bounds.
            if (p.x >= bounds.west() - 1e-9 && p.x <= bounds.east() + 1e-9 && p.y >= bounds.south() - 1e-9 &&
                p.y <= bounds.north() + 1e-9)
                expected.insert(id);
        }
        EXPECT_EQ(pointIDs(*store.getTileData(tile)), expected) << int(z) << "/" << tile.x << "/" << tile.y;
    }
}

TEST_F(AnnotationStoreTest, AnImageNameKeepsOneImage) {
    // Two single pixels that differ in channel 0 and channel 2, both opaque through channel 3, so
    // one byte tells which image was kept.
    PremultipliedRgbaImage red(Size{1, 1});
    red.data[0] = 255;
    red.data[3] = 255;
    PremultipliedRgbaImage blue(Size{1, 1});
    blue.data[2] = 255;
    blue.data[3] = 255;
    store.addImage(std::make_unique<style::Image>("dot", std::move(red), 1.0f));
    // Same name, but blue and flagged as SDF: both pixels and flag must come from this second
    // call.
    store.addImage(std::make_unique<style::Image>("dot", std::move(blue), 1.0f, true));
    const auto image = style.getImage("org.veldra.annotations.dot");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getImage().data[2], 255);
    EXPECT_TRUE(image->isSdf());
    // Annotation images live under the prefix only, so they cannot collide with a style's own
    // "dot".
    EXPECT_FALSE(style.getImage("dot"));
}

class AnnotationTileTest : public AnnotationStoreTest {
protected:
    AnnotationTileTest() { parameters.workerScheduler = {tag, pool}; }
    // This body runs before the members and the base fixture are destroyed, so tasks under the tag
    // finish while the pool, the store and the style still exist.
    ~AnnotationTileTest() override { pool->waitForEmpty(tag); }

    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(2);
    const std::uint64_t tag = 4545;
    TileCreateParams parameters;
};

TEST_F(AnnotationTileTest, TilesRegisterAndGetDataWhenSomethingChanged) {
    store.add(SymbolAnnotation{{1, 1}, ""});
    parameters.annotationStore = store.weakHandle();
    // Tile 2/2/1 covers longitudes 0 to 90 north of the equator, so it contains the symbol at 1,
    // 1.
    auto tile = std::make_unique<AnnotationGeometryTile>(OverscaledTileID{2, 0, {2, 2, 1}}, parameters);
    EXPECT_EQ(tile->sourceID, AnnotationStore::SourceID);
    EXPECT_EQ(tile->correlationID(), 1u) << "registering hands the tile its data at once";
    // Registering gave data to this one tile but left the store's flag raised, so the same add is
    // sent once more.
    store.updateData();
    EXPECT_EQ(tile->correlationID(), 2u) << "the add was still unsent";
    store.updateData();
    EXPECT_EQ(tile->correlationID(), 2u) << "nothing changed since";
    store.add(SymbolAnnotation{{2, 2}, ""});
    store.updateData();
    EXPECT_EQ(tile->correlationID(), 3u);
    tile.reset();
    store.add(SymbolAnnotation{{3, 3}, ""});
    store.updateData();  // must not reach the destroyed tile
}

TEST(AnnotationTileAfterStore, ATileMadeAfterTheStoreIsGoneStaysEmpty) {
    auto pool = std::make_shared<WorkerPoolScheduler>(1);
    TileCreateParams parameters;
    parameters.workerScheduler = {77, pool};
    {
        style::Style style(nullptr, 1.0f, TaggedScheduler{1, Scheduler::background()});
        AnnotationStore store(style);
        store.add(SymbolAnnotation{{1, 1}, ""});
        // The handle leaves this block while the store does not, so the tile below receives one
        // that has expired.
        parameters.annotationStore = store.weakHandle();
    }
    AnnotationGeometryTile tile(OverscaledTileID{0, 0, {0, 0, 0}}, parameters);
    EXPECT_EQ(tile.correlationID(), 0u);
    // Waits while the tile is still alive, so no task of its tag is left when it is destroyed.
    pool->waitForEmpty(77);
}

}  // namespace
