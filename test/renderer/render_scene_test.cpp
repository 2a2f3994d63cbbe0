/*
 * Drives a RenderScene through a series of style updates and checks the render tree it returns,
 * the render layers and sources it keeps, and what it logs or reports. Swapped-in makers have the
 * scene build recording layers for backgrounds and fills; these note transitions, evaluations,
 * removals and destruction in a file-level list and take their colours and masks from file-level
 * values. A typical test builds frame parameters with the fixture's update helper, passes them to
 * createRenderTree, then compares item names and recorded calls. Scenes are locals of the tests,
 * so they are gone before the fixture puts the makers back.
 */
#include "support/log_capture.hpp"
#include "support/thread_allocations.hpp"

#include <vdr/actor/scheduler.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/renderer/sources/render_geojson_source.hpp>
#include <vdr/renderer/sources/render_image_source.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/background_layer.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>
#include <vdr/style/layers/generated/fill_layer_impl.hpp>
#include <vdr/style/layers/generated/line_layer.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/unique_id.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vdr;

namespace {

// Entries have the form "verb layerId", in the order the calls came, from the test layers of any
// scene. It lives at file level because the scene creates the layers itself and a test has no hand
// in their construction. A dying scene still adds "destroy" entries.
std::vector<std::string> calls;
// Layer id to the colour its test layer reports as solid. An id without an entry is not solid, so
// its layer has to be drawn as an item.
std::map<std::string, Color> solidColors;
// Read at the moment a layer is evaluated, so a value set before a frame reaches just the layers
// that frame evaluates.
std::uint32_t nextConstantsMask = 0;

class TestSnapshot final : public LayerPropertySnapshot {
public:
    TestSnapshot(std::shared_ptr<const style::Layer::Impl> impl, std::uint32_t mask_)
        : LayerPropertySnapshot(std::move(impl)), mask(mask_) {}
    std::uint32_t constantsMask() const override { return mask; }
    std::uint32_t mask;
};

// Records how the scene drives it.
class TestLayer final : public RenderLayer {
public:
    // Starts with a snapshot whose mask is 0, which stands until the first evaluate replaces it.
    explicit TestLayer(std::shared_ptr<const style::Layer::Impl> impl)
        : RenderLayer(std::make_shared<TestSnapshot>(impl, 0)) {
        // The id decides how the layer reacts to zoom: "zoomy" anywhere in it makes the layer
        // zoom-dependent, and other ids get no dependencies. Tests can then tell from the recorded
        // calls which layers a zoom change re-evaluates.
        propertyDependencies = impl->id.find("zoomy") != std::string::npos ? style::ExpressionDependency::Zoom : 0;
    }
    // The base part is still alive while this body runs, so layerId() can still be asked here.
    ~TestLayer() override { calls.push_back("destroy " + layerId()); }

    void transition(const style::TransitionParameters&) override { calls.push_back("transition " + layerId()); }
    void evaluate(const style::PropertyEvaluationParameters&) override {
        calls.push_back("evaluate " + layerId());
        // A new snapshot object per evaluation, built from the current baseImpl, so a snapshot
        // handed out earlier keeps its own impl and mask.
        evaluatedProperties = std::make_shared<TestSnapshot>(baseImpl, nextConstantsMask);
    }
    bool isTransitioning() const override { return false; }
    bool isCrossfading() const override { return false; }
    std::optional<Color> solidBackgroundColor() const override {
        const auto it = solidColors.find(layerId());
        // Wrapping the colour in an optional gives both arms of the conditional a common type, as
        // a bare Color and nullopt have none.
        return it == solidColors.end() ? std::nullopt : std::optional<Color>(it->second);
    }
    void onLayerRemoved(UniqueChangeRequestVec& changes) override {
        calls.push_back("removed " + layerId());
        // The override only adds the record; the base class still has to do its own removal work
        // on the change list.
        RenderLayer::onLayerRemoved(changes);
    }
};

// Swaps in test render layers for a type and puts the real makers back after.
class MakerSwap {
public:
    // The type must name a registered factory, as the result of the lookup is used without a
    // check.
    explicit MakerSwap(const std::string& type_) : type(type_) {
        auto* factory = style::LayerRegistry::get().getFactoryByName(type);
        // Holding the shared pointer keeps the earlier makers alive after the registry has been
        // given the changed ones.
        previous = factory->renderMakers();
        // Works on a copy and replaces just the layer maker, so whatever other makers the type has
        // stay in use.
        style::RenderMakers makers = previous ? *previous : style::RenderMakers();
        makers.renderLayer = [](Immutable<style::Layer::Impl> impl) -> std::unique_ptr<RenderLayerBase> {
            return std::make_unique<TestLayer>(impl.shared());
        };
        style::LayerRegistry::get().setRenderMakers(type, std::move(makers));
    }
    ~MakerSwap() {
        if (previous) {
            style::LayerRegistry::get().getFactoryByName(type)->setRenderMakers(*previous);
        }
    }

private:
    std::string type;
    std::shared_ptr<const style::RenderMakers> previous;
};

// Counts reports without looking at them, so a test can check that one failure gives exactly one
// report.
class RecordingObserver final : public RendererObserver {
public:
    void onResourceError(std::exception_ptr) override { ++resourceErrors; }
    void onInvalidate() override { ++invalidations; }
    int resourceErrors = 0;
    int invalidations = 0;
};

class RenderSceneTest : public ::testing::Test {
protected:
    // The file-level values outlive a test, and the scene of the previous test wrote its "destroy"
    // entries as it went away, so they are emptied before each test rather than after.
    void SetUp() override {
        calls.clear();
        solidColors.clear();
        nextConstantsMask = 0;
    }

    // Builds the parameters of one complete frame: style and sprites count as loaded, the view is
    // 256 by 256 centred on 0, 0, and there are no images. A test that needs an incomplete frame
    // changes the result before passing it on.
    std::shared_ptr<UpdateParameters> update(std::vector<Immutable<style::Layer::Impl>> layers,
                                             std::vector<Immutable<style::Source::Impl>> sources = {},
                                             double zoom = 2) {
        auto u = std::make_shared<UpdateParameters>();
        u->styleLoaded = true;
        u->spritesLoaded = true;
        // Copies the fixture's mode as it is now, so a test has to set mode before it calls
        // update.
        u->mode = mode;
        // Each call moves the clock on by the same step before using it, so the first frame gets
        // 16000000, the second 32000000, and no two updates of a test share a time point.
        u->timePoint = time += 16000000;
        u->transformState.setSize(Size{256, 256});
        u->transformState.setCenterZoom(GeoPoint(0, 0), zoom);
        u->layers = std::make_shared<const UpdateParameters::LayerList>(std::move(layers));
        u->sources = std::make_shared<const UpdateParameters::SourceList>(std::move(sources));
        u->images = std::make_shared<const UpdateParameters::ImageList>();
        return u;
    }

    std::vector<std::string> itemNames(const RenderTree& tree) {
        std::vector<std::string> names;
        for (const RenderItem& item : tree.getLayerRenderItems()) {
            names.push_back(item.getName());
        }
        return names;
    }

    // Each call makes a new impl. A test that needs an unchanged layer in several frames must keep
    // the result and pass it again, as LayersFollowTheStyleAcrossFrames does with its first two
    // layers.
    static Immutable<style::Layer::Impl> background(const std::string& id) { return style::BackgroundLayer(id).impl(); }
    static Immutable<style::Layer::Impl> fill(const std::string& id, const std::string& source) {
        return style::FillLayer(id, source).impl();
    }
    static Immutable<style::Source::Impl> geojson(const std::string& id) {
        return style::GeoJSONSource(id, nullptr).impl();
    }

    // The swaps last as long as the fixture object, which is made anew for each test. A scene made
    // in a test body therefore finds the test makers in place for its whole life.
    MakerSwap backgrounds{"background"};
    MakerSwap fills{"fill"};
    MapMode mode = MapMode::Continuous;
    std::int64_t time = 0;
    // Scenes get this scheduler together with its tag. The fresh tag keeps the tasks of one test
    // apart from those of others on the shared background scheduler.
    TaggedScheduler pool{util::nextUniqueId(), Scheduler::background()};
};

}  // namespace

TEST_F(RenderSceneTest, ABackgroundOnlyStyleStillDrawsItsBackground) {
    RenderScene scene(false, pool, std::nullopt);
    // The update has no sources, so this shows that a tree does not depend on there being one.
    const auto tree = scene.createRenderTree(update({background("bg")}), nullptr);
    ASSERT_TRUE(tree);
    EXPECT_EQ(itemNames(*tree), std::vector<std::string>{"bg"});
    EXPECT_TRUE(scene.getRenderLayer("bg")->getWillRender());
}

TEST_F(RenderSceneTest, AFirstSolidBackgroundBecomesTheClearColourOnlyWhenAllowed) {
    solidColors["bg"] = Color{1, 0, 0, 1};
    solidColors["top"] = Color{0, 0, 1, 1};
    {
        // The first argument allows the scene to turn a solid background into the clear colour.
        // Both layers are solid here, so position alone decides which one is taken.
        RenderScene scene(true, pool, std::nullopt);
        const auto tree = scene.createRenderTree(update({background("bg"), background("top")}), nullptr);
        ASSERT_TRUE(tree);
        // The layer that became the clear colour no longer needs drawing, which is why "bg" is
        // missing from the items below.
        EXPECT_EQ(tree->getParameters().backgroundColor, (Color{1, 0, 0, 1}));
        // Only the bottom layer may become the clear colour.
        EXPECT_EQ(itemNames(*tree), std::vector<std::string>{"top"});
    }
    {
        RenderScene scene(false, pool, std::nullopt);
        const auto tree = scene.createRenderTree(update({background("bg")}), nullptr);
        // "bg" still has its red entry in solidColors, so it is the false passed to the scene that
        // keeps it as an item and leaves the clear colour at opaque black.
        EXPECT_EQ(tree->getParameters().backgroundColor, (Color{0, 0, 0, 1}));
        EXPECT_EQ(itemNames(*tree), std::vector<std::string>{"bg"});
    }
}

TEST_F(RenderSceneTest, LayersFollowTheStyleAcrossFrames) {
    RenderScene scene(false, pool, std::nullopt);
    // These impls are kept and passed again in later frames, so that the scene can see them as
    // unchanged.
    const auto a = background("a");
    const auto zoomy = fill("zoomy", "s");
    const auto s = geojson("s");
    auto tree = scene.createRenderTree(update({a, zoomy}, {s}), nullptr);
    ASSERT_TRUE(tree);
    EXPECT_EQ(itemNames(*tree), (std::vector<std::string>{"a", "zoomy"}));
    EXPECT_EQ(scene.getRenderLayer("zoomy")->layerIndex(), 1);
    // New layers start their transitions (in no fixed order), then evaluate in style order.
    ASSERT_EQ(calls.size(), 4u);
    // Sorts just the two transition entries, whose order is not fixed. The evaluate entries stay
    // as recorded, so their order is still checked.
    std::sort(calls.begin(), calls.begin() + 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"transition a", "transition zoomy", "evaluate a", "evaluate zoomy"}));

    // The same zoom and style: nothing to evaluate. A zoom change: only the zoom-dependent layer.
    calls.clear();
    tree = scene.createRenderTree(update({a, zoomy}, {s}), nullptr);
    EXPECT_TRUE(calls.empty());
    tree = scene.createRenderTree(update({a, zoomy}, {s}, 3), nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"evaluate zoomy"});

    // Moving a layer removes and re-creates its render layer.
    calls.clear();
    tree = scene.createRenderTree(update({zoomy, a}, {s}, 3), nullptr);
    EXPECT_EQ(itemNames(*tree), (std::vector<std::string>{"zoomy", "a"}));
    // Whichever of the two the difference reports as moved goes through the whole cycle.
    std::vector<std::string> kinds;
    // Keeps the verb and drops the id, as in "removed zoomy" giving "removed", because either
    // layer may be the one that moved. Four entries in total also show that the other layer was
    // left alone.
    for (const auto& call : calls) {
        kinds.push_back(call.substr(0, call.find(' ')));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"removed", "destroy", "transition", "evaluate"}));
    EXPECT_EQ(scene.getRenderLayer("a")->layerIndex(), 1);
    EXPECT_EQ(scene.getRenderLayer("zoomy")->layerIndex(), 0);

    // A hidden layer and a layer of a missing zoom range get no item.
    calls.clear();
    // The cast back to the fill impl is valid because fill() made this layer. The hidden layer
    // keeps the id "zoomy", so the scene takes it as a change to a known layer and not as a new
    // one.
    style::FillLayer hidden(staticImmutableCast<style::FillLayer::Impl>(zoomy));
    hidden.setVisibility(style::VisibilityType::None);
    tree = scene.createRenderTree(update({hidden.impl(), a}, {s}, 3), nullptr);
    EXPECT_EQ(itemNames(*tree), std::vector<std::string>{"a"});
    // Hiding does not drop the render layer: it can still be looked up, it just does not render.
    EXPECT_FALSE(scene.getRenderLayer("zoomy")->getWillRender());

    // Removing everything destroys the render layers.
    calls.clear();
    tree = scene.createRenderTree(update({}, {}), nullptr);
    EXPECT_TRUE(itemNames(*tree).empty());
    EXPECT_EQ(scene.getRenderLayer("a"), nullptr);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy a"), 1);
}

// A source removed and added again as another kind between two frames gets a
// render source of the new kind (updating the old one with the new kind's
// impl corrupted memory).
TEST_F(RenderSceneTest, ASourceReplacedByAnotherKindGetsANewRenderSource) {
    RenderScene scene(false, pool, std::nullopt);
    const auto layer = fill("f", "s");
    auto tree = scene.createRenderTree(update({layer}, {geojson("s")}), nullptr);
    ASSERT_TRUE(tree);
    // Points to an object the scene owns. It is not touched again after the next frame, which
    // replaces the source.
    const RenderSource* before = scene.getRenderSource("s");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->getImpl().type, style::SourceType::GeoJSON);
    EXPECT_NE(dynamic_cast<const RenderGeoJSONSource*>(before), nullptr);

    // Uses the same id as the GeoJSON source, so looking at ids alone would make this seem an
    // update of the old source.
    const auto image = style::ImageSource("s", {}).impl();
    tree = scene.createRenderTree(update({layer}, {image}), nullptr);
    ASSERT_TRUE(tree);
    const RenderSource* after = scene.getRenderSource("s");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->getImpl().type, style::SourceType::Image);
    EXPECT_NE(dynamic_cast<const RenderImageSource*>(after), nullptr);

    // The same kind again under the id keeps its render source.
    tree = scene.createRenderTree(update({layer}, {style::ImageSource("s", {}).impl()}), nullptr);
    // The frame passed a newly made impl, so the equal address shows that a new impl of the same
    // type updates the render source in place.
    EXPECT_EQ(scene.getRenderSource("s"), after);
}

TEST_F(RenderSceneTest, StillModeWithoutItsDataGivesNoTree) {
    // Set before the calls to update, which copy it into the parameters.
    mode = MapMode::Static;
    RenderScene scene(false, pool, std::nullopt);
    auto u = update({background("bg")});
    u->styleLoaded = false;
    // A still image is drawn once, so a frame with an unloaded style yields no tree at all instead
    // of a partial one. The same scene then has to succeed with the complete update that follows.
    EXPECT_EQ(scene.createRenderTree(u, nullptr), nullptr);
    u = update({background("bg")});
    const auto tree = scene.createRenderTree(u, nullptr);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->getParameters().loaded);
    // A still frame has no later frame to finish a fade in, so symbols must be at full fade at
    // once and no repaint may be asked for.
    EXPECT_EQ(tree->getParameters().symbolFadeChange, 1.0f);
    EXPECT_FALSE(tree->getParameters().needsRepaint);
}

TEST_F(RenderSceneTest, ZoomHistoryCountsChangesAndIntegerCrossings) {
    ZoomHistoryTracker tracker;
    EXPECT_TRUE(tracker.update(3.5f, 100));
    EXPECT_EQ(tracker.history.lastIntegerZoom, 3.0f);
    // The first update sets the integer zoom, 3.5 giving 3, but counts as no crossing. The time
    // stays 0 although 100 was passed.
    EXPECT_EQ(tracker.history.lastIntegerZoomTime, 0);
    // An equal zoom is no change, whatever the time.
    EXPECT_FALSE(tracker.update(3.5f, 200));
    EXPECT_TRUE(tracker.update(4.25f, 300));
    // From 3.5 to 4.25 the whole part rises from 3 to 4, so 4 is recorded with the time of this
    // update.
    EXPECT_EQ(tracker.history.lastIntegerZoom, 4.0f);
    EXPECT_EQ(tracker.history.lastIntegerZoomTime, 300);
    // Going down, the integer zoom is the one just left.
    EXPECT_TRUE(tracker.update(2.5f, 400));
    // From 4.25 to 2.5 the whole part falls to 2, and the recorded value is 2 + 1 = 3, the last
    // integer passed on the way down.
    EXPECT_EQ(tracker.history.lastIntegerZoom, 3.0f);
    EXPECT_EQ(tracker.history.lastIntegerZoomTime, 400);
    // The largest time point (still images) is kept as 0.
    EXPECT_TRUE(tracker.update(5.0f, std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(tracker.history.lastIntegerZoomTime, 0);
}

TEST_F(RenderSceneTest, GlyphAndTileFailuresAreLoggedAndReported) {
    test::LogCapture log;
    // Declared before the scene, which is given just its address, so it is still there while the
    // scene is destroyed.
    RecordingObserver observer;
    RenderScene scene(false, pool, std::nullopt);
    scene.setObserver(&observer);
    scene.onGlyphsError({"Open Sans Regular", "Arial Unicode MS Regular"}, GlyphIdRange(0, 255),
                        std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_TRUE(log.waitFor(
        "Failed to load glyph range 0-255 for font stack Open Sans Regular,Arial Unicode MS Regular:( boom)"));
    // With a third argument of 2 the message names the font file instead of the range 0-0.
    scene.onGlyphsError({"Noto"}, GlyphIdRange(0, 0, 2), std::make_exception_ptr(std::runtime_error("gone")));
    EXPECT_TRUE(log.waitFor("Failed to load glyph range 2(font file) for font stack Noto:( gone)"));

    // A tile error is reported for a render source, and the scene has none until a frame has
    // brought one in.
    scene.createRenderTree(update({fill("f", "s")}, {geojson("s")}), nullptr);
    RenderSource* source = scene.getRenderSource("s");
    ASSERT_NE(source, nullptr);
    // Overscaled zoom 3 with canonical tile 3/4/2 is what the log shows as 3/4/2=>3.
    scene.onTileError(*source, OverscaledTileID{3, 0, {3, 4, 2}},
                      std::make_exception_ptr(std::runtime_error("HTTP status code 500")));
    EXPECT_TRUE(log.waitFor("Failed to load tile 3/4/2=>3 for source s: HTTP status code 500"));
    // Two glyph errors and one tile error, each reported once.
    EXPECT_EQ(observer.resourceErrors, 2 + 1);
    scene.onTileChanged(*source, OverscaledTileID{3, 0, {3, 4, 2}});
    // The count covers the whole test, so it also shows that neither the errors nor the frame
    // before asked for a redraw.
    EXPECT_EQ(observer.invalidations, 1);
}

TEST_F(RenderSceneTest, DestroyingTheSceneWaitsForItsPoolTasks) {
    // Lives outside the inner block because the task writes to it and the check comes after the
    // scene is gone.
    std::atomic<bool> finished{false};
    {
        RenderScene scene(false, pool, std::nullopt);
        // The task carries the tag the scene was built with. The sleep makes it very likely still
        // unfinished when the block ends, so a destructor that did not wait would leave the flag
        // false.
        pool.scheduler->schedule(pool.tag, [&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            finished = true;
        });
    }
    EXPECT_TRUE(finished.load());
}

TEST_F(RenderSceneTest, ALayerTheRendererCannotMakeIsLeftOutAndLogged) {
    test::LogCapture log;
    // The fixture swaps just the background and fill makers, so this test changes and restores the
    // line makers itself.
    auto* factory = style::LayerRegistry::get().getFactoryByName("line");
    const auto previous = factory->renderMakers();
    style::RenderMakers failing = previous ? *previous : style::RenderMakers();
    failing.renderLayer = [](Immutable<style::Layer::Impl>) -> std::unique_ptr<RenderLayerBase> {
        throw std::logic_error("no line layers here");
    };
    factory->setRenderMakers(failing);

    RenderScene scene(false, pool, std::nullopt);
    const auto line = style::LineLayer("roads", "s").impl();
    const auto tree = scene.createRenderTree(update({background("bg"), line, background("top")}), nullptr);
    ASSERT_TRUE(tree);
    EXPECT_EQ(itemNames(*tree), (std::vector<std::string>{"bg", "top"}));
    // The index counts layers that were made: with "roads" left out, "top" is 1 and not 2.
    EXPECT_EQ(scene.getRenderLayer("top")->layerIndex(), 1);
    EXPECT_TRUE(log.waitFor("Failed to create a render layer for roads: no line layers here"));

    if (previous) {
        factory->setRenderMakers(*previous);
    }
}

// The layer items of a frame cost the tree one list, not an entry each, and a layer without tiles keeps its
// empty tile list: a style of many layers builds them every frame.
TEST_F(RenderSceneTest, ASteadyFramesItemsTakeOneList) {
    RenderScene scene(false, pool, std::nullopt);
    std::vector<Immutable<style::Layer::Impl>> layers;
    for (int k = 0; k < 100; ++k)
        layers.push_back(background("bg" + std::to_string(k)));
    // One set of parameters serves all frames of this test, so neither the style, the zoom nor the
    // time changes between them.
    const auto u = update(std::move(layers));
    // The first frames create and evaluate the layers and may allocate for that. The fourth,
    // measured below, has just the steady cost.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(scene.createRenderTree(u, nullptr));
    const std::uint64_t before = vdr::test::threadAllocations();
    auto tree = scene.createRenderTree(u, nullptr);
    // Taken before itemNames runs, as building the list of names allocates too.
    const std::uint64_t allocations = vdr::test::threadAllocations() - before;
    ASSERT_TRUE(tree);
    const std::vector<std::string> names = itemNames(*tree);
    ASSERT_EQ(names.size(), 100u);
    EXPECT_EQ(names.front(), "bg0");
    EXPECT_EQ(names.back(), "bg99");
    // One allocation per layer would already come to 100, so staying under 20 rules out a cost
    // that grows with each item.
    EXPECT_LT(allocations, 20u);
}
