/*
 * Checks behaviour that sources share through their base class, using one source of each of five
 * kinds. It covers which layer types a source accepts, what happens without an observer, how
 * published impls stay unchanged, and when weak handles and peers are released. The ids given in
 * the helper identify the kinds in the expected results and failure messages. Tests that load a
 * description pass inline tilesets, so no reply has to be supplied.
 */
#include "source_test_support.hpp"

#include <vdr/style/layer.hpp>
#include <vdr/style/sources/custom_geometry_source.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/style/sources/tile_source.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace vdr;
using namespace vdr::style;

namespace {

// The ids are also the keys of the acceptance table below. A new kind needs a row there, since
// at() throws for an unknown id.
std::vector<std::unique_ptr<Source>> everyKind() {
    std::vector<std::unique_ptr<Source>> sources;
    sources.push_back(std::make_unique<VectorSource>("vector", SourceUrlOrTileset(std::string("u"))));
    sources.push_back(std::make_unique<RasterSource>("raster", SourceUrlOrTileset(std::string("u")), 256));
    sources.push_back(std::make_unique<RasterDEMSource>("dem", SourceUrlOrTileset(std::string("u")), 256));
    sources.push_back(std::make_unique<ImageSource>("image", std::array<GeoPoint, 4>{}));
    CustomGeometrySource::Options custom;
    custom.tileOptions.tileSize = 512;
    sources.push_back(std::make_unique<CustomGeometrySource>("custom", custom));
    return sources;
}

}  // namespace

TEST(SourceBase, LayerTypesAreAcceptedByTileKind) {
    const LayerTypeInfo background{"background", 1, 1, 1, 1, 1, 3};
    const LayerTypeInfo fill{"fill", 0, 1, 0, 1, 1, 0};
    // This type and hillshade differ only in name and last number, yet the raster source takes one
    // and the DEM source the other.
    const LayerTypeInfo raster{"raster", 0, 1, 1, 1, 1, 1};
    const LayerTypeInfo hillshade{"hillshade", 0, 1, 1, 1, 1, 2};
    // Per source kind: background, fill, raster, hillshade.
    const std::map<std::string, std::vector<bool>> expected{
        {"vector", {false, true, false, false}},
        {"raster", {false, false, true, false}},
        {"dem", {false, false, false, true}},
        {"image", {false, false, true, false}},
        {"custom", {false, true, false, false}},
    };
    for (const auto& source : everyKind()) {
        std::vector<bool> accepted;
        // The order of this list must match the columns of the table.
        for (const auto* info : {&background, &fill, &raster, &hillshade})
            accepted.push_back(source->supportsLayerType(info));
        EXPECT_EQ(accepted, expected.at(source->getID())) << source->getID();
        // A null type is refused, not dereferenced.
        EXPECT_FALSE(source->supportsLayerType(nullptr));
    }
}

TEST(SourceBase, WithoutObserverNotificationsGoNowhereAndAttributionsStartEmpty) {
    style::test::ScriptedFileSource fileSource;
    for (const auto& source : everyKind()) {
        EXPECT_FALSE(source->getAttribution()) << source->getID();
        // Clearing the observer must still leave something to notify, because the image source
        // below sends a change straight away.
        source->setObserver(nullptr);
        auto* image = dynamic_cast<ImageSource*>(source.get());
        if (image)
            image->setCoordinates(std::array<GeoPoint, 4>{});  // notifies the stand-in observer
    }
    // An inline tileset needs no request, so the source is loaded as soon as loadDescription
    // returns.
    VectorSource inlineSource("v", SourceUrlOrTileset(Tileset{}));
    inlineSource.loadDescription(fileSource);
    EXPECT_TRUE(inlineSource.isLoaded());
}

TEST(SourceBase, PublishedImplsStayAsTheyWereAndCopiesAreFresh) {
    style::test::ScriptedFileSource fileSource;
    Tileset tileset;
    tileset.attribution = "a";
    RasterSource source("r", SourceUrlOrTileset(tileset), 256);
    // Holding this handle keeps the old impl alive while loading publishes a new one. The old one
    // must still show no tileset, even though the source was constructed with one.
    const Immutable<Source::Impl> snapshot = source.impl();
    source.loadDescription(fileSource);
    EXPECT_FALSE(static_cast<const TileSource::Impl&>(*snapshot).getTileset());
    EXPECT_EQ(source.getAttribution(), "a");

    // The copy has its own address but carries over the id, tile size and tileset.
    auto copy = source.createMutable();
    EXPECT_NE(copy.get(), source.impl().get());
    EXPECT_EQ(copy->id, "r");
    EXPECT_EQ(static_cast<TileSource::Impl&>(*copy).getTileSize(), 256);
    EXPECT_EQ(static_cast<TileSource::Impl&>(*copy).getTileset()->attribution, "a");
}

TEST(SourceBase, WeakPointersEmptyOnceTheSourceIsDestroyedAlsoOnAnotherThread) {
    auto source = std::make_unique<ImageSource>("image", std::array<GeoPoint, 4>{});
    const WeakHandle<Source> weak = source->makeWeakPtr();
    {
        // The inner scope gives up this lock before the source is destroyed.
        auto lock = weak.lock();
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->getID(), "image");
    }
    source.reset();
    EXPECT_FALSE(weak.lock());
    bool emptyThere = false;
    // Joining at once keeps the captured references valid and makes the thread's write visible to
    // the check below.
    std::thread([&] { emptyThere = !weak.lock(); }).join();
    EXPECT_TRUE(emptyThere);
}

TEST(SourceBase, PeerIsReleasedWithTheSource) {
    // A static can be used by the deleter without a capture. It is set to 0 again so that a
    // repeated run in one process starts afresh.
    static int released = 0;
    released = 0;
    {
        auto source = std::make_unique<ImageSource>("image", std::array<GeoPoint, 4>{});
        // The source takes over the pointer together with its deleter, which casts back to int
        // because deleting through void* is undefined.
        source->setPeer(new int(7), [](void* peer) {
            delete static_cast<int*>(peer);
            ++released;
        });
        EXPECT_EQ(*static_cast<int*>(source->getPeer()), 7);
    }
    EXPECT_EQ(released, 1);
}
