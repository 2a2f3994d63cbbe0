/*
 * Checks that the render source for annotations is made by the factory, caps its tiles at zoom 16
 * and gets its data from the annotation store. The fixture builds the few parts an update needs,
 * with a stub layer in place of a real one. The store reaches the source as a weak handle in the
 * tile parameters; tiles made by update() register with it, and updateData() then sends them new
 * data. The tiles' correlation ids count those deliveries.
 */
#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/map/annotation_geometry_tile.hpp>
#include <vdr/map/annotation_render_source.hpp>
#include <vdr/map/annotation_store.hpp>
#include <vdr/map/annotation_style_source.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/style.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/util/transform_state.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace vdr;

namespace {

// A minimal layer that names the annotation source as its source. getTypeInfo() returns the
// address of a member, so the pointer is valid only as long as the layer.
class AnnotationLayer final : public style::Layer::Impl {
public:
    AnnotationLayer() : Impl("points", "org.veldra.annotations") { info.fadingTiles = 0; }
    bool hasLayoutDifference(const Impl&) const override { return false; }
    void stringifyLayout(style::LayoutJsonWriter&) const override {}
    const style::LayerTypeInfo* getTypeInfo() const noexcept override { return &info; }
    style::LayerTypeInfo info;
};

// Owns its layer through the shared pointer, which keeps the type info above alive with the
// snapshot.
class AnnotationSnapshot final : public LayerPropertySnapshot {
public:
    AnnotationSnapshot() : LayerPropertySnapshot(std::make_shared<AnnotationLayer>()) {}
    std::uint32_t constantsMask() const override { return 0; }
};

class AnnotationRenderSourceTest : public ::testing::Test {
protected:
    AnnotationRenderSourceTest() {
        // Has to come before RenderSource::create, which otherwise does not know how to make this
        // kind of source.
        AnnotationRenderSource::registerMaker();
        parameters.transformState = TransformState(ConstrainMode::None);
        parameters.transformState.setSize({256, 256});
        parameters.prefetchZoomDelta = 0;
        // The same tag is given to the source in the test, so the destructor's wait covers the
        // work of both.
        parameters.workerScheduler = {tag, pool};
        parameters.annotationStore = store.weakHandle();
    }
    ~AnnotationRenderSourceTest() override {
        // The source and its tiles go first so that they queue no more work; then the pool is
        // drained while the store and parameters still exist.
        source.reset();
        pool->waitForEmpty(tag);
    }

    // Declared first and so destroyed last, after the members that may still refer to it.
    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(2);
    const std::uint64_t tag = 4521;
    style::Style style{nullptr, 1.0f, TaggedScheduler{1, Scheduler::background()}};
    AnnotationStore store{style};
    TileCreateParams parameters;
    RenderSource::Layers layers{std::make_shared<AnnotationSnapshot>()};
    std::unique_ptr<RenderSource> source;
};

TEST_F(AnnotationRenderSourceTest, TheFactoryMakesItAndItsTilesStopAtZoom16) {
    AnnotationStyleSource styleSource;
    source = RenderSource::create(styleSource.impl(), {tag, pool});
    auto* annotations = dynamic_cast<AnnotationRenderSource*>(source.get());
    ASSERT_TRUE(annotations) << "the factory made another kind";
    EXPECT_EQ(annotations->getMaxZoom(), 16);

    const AnnotationID id = store.add(SymbolAnnotation{{13.4, 52.5}, ""});
    // GeoPoint takes latitude first, while the annotation's point above has longitude first; both
    // mean the same place. Zoom 18 lies past the limit of 16, which forces overscaling.
    parameters.transformState.setCenterZoom(GeoPoint(52.5, 13.4), 18);
    annotations->update(styleSource.impl(), layers, true, false, parameters);
    EXPECT_TRUE(annotations->isEnabled());

    const auto& tiles = annotations->getTileManager().getTiles();
    // An empty set would let the loop below pass without checking a tile.
    ASSERT_FALSE(tiles.empty());
    std::map<OverscaledTileID, std::uint64_t> before;
    for (const auto& [tileID, tile] : tiles) {
        EXPECT_LE(tileID.canonical.z, 16) << "no annotation tile beyond zoom 16";
        EXPECT_GT(tileID.overscaledZ, 16) << "the view's zoom is reached by overscaling";
        auto* annotationTile = dynamic_cast<AnnotationGeometryTile*>(tile.get());
        ASSERT_TRUE(annotationTile);
        EXPECT_GE(annotationTile->correlationID(), 1u) << "registered and given its data";
        before[tileID] = annotationTile->correlationID();
    }
    // The add was not sent yet; then one more symbol: each data pass reaches every live tile once.
    store.updateData();
    // This second symbol is what the next updateData() delivers; the call after that finds nothing
    // new and must not send again, so the ids rise by 2 and not 3.
    store.add(SymbolAnnotation{{13.41, 52.5}, ""});
    store.updateData();
    store.updateData();
    for (const auto& [tileID, tile] : tiles)
        EXPECT_EQ(static_cast<AnnotationGeometryTile&>(*tile).correlationID(), before[tileID] + 2);

    EXPECT_TRUE(annotations->querySourceFeatures({}).empty());
    store.remove(id);

    // Only the first flag differs from the earlier update, and it alone turns the source off.
    annotations->update(styleSource.impl(), layers, false, false, parameters);
    EXPECT_FALSE(annotations->isEnabled());
}

}  // namespace
