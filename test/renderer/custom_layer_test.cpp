/*
 * Drives custom layers and custom drawable layers through their life and checks which delegate
 * calls they make, and in what order. The delegates append a named entry for each call to a list
 * owned by the test, and most tests compare that list with an expected sequence. One fixture sends
 * whole frames through a Renderer over a fake GL table, so layers come and go with the layer list
 * of each frame. The other calls update on a render layer directly, which leaves the queued change
 * requests in the test's hands. A plain test covers the style-side layer alone, without rendering.
 */
#include "support/fake_gl_backend.hpp"

#include <vdr/actor/scheduler.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/renderer/change_request.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/layers/custom_drawable_toolkit.hpp>
#include <vdr/renderer/layers/render_custom_drawable_layer.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/style/layers/custom_drawable_layer_impl.hpp>
#include <vdr/style/layers/custom_layer.hpp>
#include <vdr/style/layers/custom_layer_delegate.hpp>
#include <vdr/util/conversion.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/unique_id.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;

// Notes every call under a name, into a list that outlives the delegate.
class NotingDelegate final : public style::CustomLayerDelegate {
public:
    NotingDelegate(std::string name_, std::vector<std::string>& calls_) : name(std::move(name_)), calls(calls_) {}
    // Deletion is noted too, so the list must still exist whenever the last owner lets go of the
    // delegate.
    ~NotingDelegate() override { calls.push_back(name + " deleted"); }
    void initialize() override { calls.push_back(name + " initialize"); }
    void render(const style::CustomLayerRenderState& state) override {
        calls.push_back(name + " render");
        // Keeps a copy for each frame, so a test can compare the first frame's values with the
        // last one's after both have been drawn.
        states.push_back(state);
    }
    void contextLost() override { calls.push_back(name + " contextLost"); }
    void deinitialize() override { calls.push_back(name + " deinitialize"); }

    std::string name;
    std::vector<std::string>& calls;
    std::vector<style::CustomLayerRenderState> states;
};

// Records what the toolkit holds at the moment update runs, which the test could not tell
// afterwards. The group pointers serve only for identity checks.
class NotingDrawableDelegate final : public style::CustomDrawableDelegate {
public:
    NotingDrawableDelegate(std::string name_, std::vector<std::string>& calls_)
        : name(std::move(name_)), calls(calls_) {}
    void initialize() override { calls.push_back(name + " initialize"); }
    void update(CustomDrawableToolkit& toolkit) override {
        calls.push_back(name + " update");
        groups.push_back(toolkit.layerGroup.get());
        // Starts over on each update, so the count covers the latest call alone and not the sum
        // over frames.
        addRequests = 0;
        for (const auto& change : toolkit.changes) {
            // The list holds requests through their base type, so the cast picks out those that
            // add a layer group and passes over other kinds.
            if (dynamic_cast<const AddLayerGroupRequest*>(change.get()))
                ++addRequests;
        }
        options = toolkit.drawingOptions;
        hadBuilder = toolkit.currentBuilder != nullptr;
    }
    void deinitialize() override { calls.push_back(name + " deinitialize"); }

    std::string name;
    std::vector<std::string>& calls;
    std::vector<const LayerGroupBase*> groups;
    // The value -1 means update has not run, which differs from 0, an update that found no add
    // request.
    int addRequests = -1;
    std::optional<CustomDrawableDrawingOptions> options;
    // Starts as true so that a false value can only come from an update that found no current
    // builder.
    bool hadBuilder = true;
};

// Lets a render layer be updated without a renderer: both item queries answer with the same empty
// list.
class EmptyTree final : public RenderTree {
public:
    EmptyTree() : RenderTree(RenderTreeParameters{}) {}
    const RenderItems& getSourceRenderItems() const override { return noItems(); }
    const RenderItems& getLayerRenderItems() const override { return noItems(); }
};

// A renderer with a render scene of its own over the recording GL table.
class CustomLayerFrames : public ::testing::Test {
protected:
    void SetUp() override {
        backend.emplace(fake);
        auto owned = std::make_unique<RenderScene>(false, pool, std::nullopt);
        // The raw pointer is taken before ownership moves into the renderer. It is valid only
        // until TearDown resets the renderer.
        scene = owned.get();
        renderer.emplace(*backend, 1.0f, std::move(owned));
    }
    // The renderer goes before the backend it draws with. Resetting it here also matters for the
    // delegates: `calls` is declared after `renderer`, so by member order alone the list would be
    // destroyed first, and a delegate still held by the scene would write its deletion into a dead
    // list.
    void TearDown() override {
        renderer.reset();
        backend.reset();
    }

    // Renders one frame whose style consists of exactly the given layers. A layer left out of the
    // next call is thereby removed, so `frame({})` takes all of them away.
    void frame(std::vector<Immutable<style::Layer::Impl>> layers) {
        auto u = std::make_shared<UpdateParameters>();
        u->styleLoaded = true;
        u->spritesLoaded = true;
        // Time moves on before each frame, giving 16000000, then 32000000 and so on, so no two
        // frames share a time point.
        u->timePoint = time += 16000000;
        u->transformState.setSize(Size{64, 48});
        u->transformState.setCenterZoom(GeoPoint(12.5, -40.25), 3.25);
        u->transformState.setBearing(bearing);
        u->transformState.setPitch(0.5);
        u->layers = std::make_shared<const UpdateParameters::LayerList>(std::move(layers));
        u->sources = std::make_shared<const UpdateParameters::SourceList>();
        u->images = std::make_shared<const UpdateParameters::ImageList>();
        // Kept so that a test can work out expected values from the same transform the frame was
        // rendered with.
        lastState = u->transformState;
        renderer->render(u);
    }

    // A custom layer whose delegate notes into `calls`; the pointer stays valid while the layer lives.
    Immutable<style::Layer::Impl> customLayer(const std::string& id, const std::string& name,
                                              NotingDelegate** delegate = nullptr) {
        // The address is read before the move, because `owned` is null afterwards. The returned
        // Impl keeps the delegate alive once the temporary CustomLayer is gone.
        auto owned = std::make_unique<NotingDelegate>(name, calls);
        if (delegate)
            *delegate = owned.get();
        return style::CustomLayer(id, std::move(owned)).impl();
    }

    // When the scene lets go of an old Impl is not the delegate's business.
    std::vector<std::string> withoutDeletions() const {
        std::vector<std::string> kept;
        for (const auto& call : calls) {
            if (call.find(" deleted") == std::string::npos)
                kept.push_back(call);
        }
        return kept;
    }

    // Declared before the backend, which is built over it, so it is also destroyed after the
    // backend.
    FakeGlFunctions fake;
    std::optional<FakeGlBackend> backend;
    TaggedScheduler pool{util::nextUniqueId(), Scheduler::background()};
    RenderScene* scene = nullptr;
    std::optional<Renderer> renderer;
    std::vector<std::string> calls;
    std::int64_t time = 0;
    // In radians. Tests change it between frames to see that the delegate receives fresh values.
    double bearing = 0.75;
    TransformState lastState;
};

TEST_F(CustomLayerFrames, InitializesOnceRendersEachFrameAndDeinitializesOnceWhenRemoved) {
    NotingDelegate* delegate = nullptr;
    auto layer = customLayer("c", "a", &delegate);
    frame({layer});
    EXPECT_EQ(calls, (std::vector<std::string>{"a initialize", "a render"}));
    bearing = -1.25;
    frame({layer});
    frame({layer});
    EXPECT_EQ(calls, (std::vector<std::string>{"a initialize", "a render", "a render", "a render"}));

    ASSERT_EQ(delegate->states.size(), 3u);
    const auto& state = delegate->states.back();
    EXPECT_EQ(state.width, 64);
    EXPECT_EQ(state.height, 48);
    // The delegate gets the bearing in degrees with its sign turned: -1.25 radians arrives as
    // about 71.62, and the first frame's 0.75 as about -42.97. Pitch, checked below, stays in
    // radians.
    EXPECT_DOUBLE_EQ(state.bearing, 1.25 * 180 / std::numbers::pi);
    EXPECT_DOUBLE_EQ(delegate->states.front().bearing, -0.75 * 180 / std::numbers::pi);
    EXPECT_NEAR(state.latitude, 12.5, 1e-9);
    EXPECT_NEAR(state.longitude, -40.25, 1e-9);
    EXPECT_DOUBLE_EQ(state.zoom, lastState.getZoom());
    EXPECT_DOUBLE_EQ(state.pitch, 0.5);
    EXPECT_EQ(state.fieldOfView, static_cast<double>(lastState.getFieldOfView()));
    mat4 projection;
    lastState.getProjMatrix(projection, 1, false);
    EXPECT_EQ(state.projectionMatrix, projection);
    // One drawable for the layer's whole life, in its own group.
    const RenderLayer* renderLayer = scene->getRenderLayer("c");
    ASSERT_NE(renderLayer, nullptr);
    // Still 1 after three frames, so the later frames reused the drawable instead of adding
    // another.
    EXPECT_EQ(renderLayer->addedDrawableCount, 1);
    EXPECT_EQ(renderLayer->getPasses(), RenderPass::Translucent);
    ASSERT_TRUE(renderLayer->getLayerGroup());
    EXPECT_EQ(renderLayer->getLayerGroup()->getName(), "c");
    EXPECT_EQ(renderLayer->getLayerGroup()->getDrawableCount(), 1u);

    // The style still holds the delegate after the render layer let go of it.
    frame({});
    // The local `layer` still holds the Impl here, so deinitialize is the last entry and no
    // deletion follows it yet.
    EXPECT_EQ(calls.back(), "a deinitialize");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "a deinitialize"), 1);
    EXPECT_EQ(scene->getRenderLayer("c"), nullptr);
    // The new delegate is built first and notes nothing. The assignment then drops the last
    // reference to the old Impl, which makes the deletion of "a" the newest entry.
    layer = customLayer("other", "b");
    EXPECT_EQ(calls.back(), "a deleted");
}

TEST_F(CustomLayerFrames, ACustomDrawableLayerAddsItsOneGroupToTheSceneAndKeepsIt) {
    auto delegate = std::make_shared<NotingDrawableDelegate>("d", calls);
    const Immutable<style::Layer::Impl> layer = makeMutable<style::CustomDrawableLayerImpl>("drawn", delegate);
    // Groups are counted against this baseline, so the check holds whatever number the scene
    // starts with.
    const std::size_t before = scene->layerGroupCount();
    for (int i = 0; i < 3; ++i)
        frame({layer});
    EXPECT_EQ(scene->layerGroupCount(), before + 1);
    ASSERT_EQ(delegate->groups.size(), 3u);
    // The expected vector repeats the first pointer three times, so equality means that every
    // frame handed the delegate the same group.
    EXPECT_EQ(delegate->groups, (std::vector<const LayerGroupBase*>(3, delegate->groups.front())));
    EXPECT_EQ(scene->getRenderLayer("drawn")->getLayerGroup().get(), delegate->groups.front());
    EXPECT_EQ(calls, (std::vector<std::string>{"d initialize", "d update", "d update", "d update"}));
    frame({});
    EXPECT_EQ(calls.back(), "d deinitialize");
}

TEST_F(CustomLayerFrames, AfterAContextLossTheDelegateIsToldSoAndNeverDeinitialized) {
    // The test keeps no reference to this Impl, so the delegate can be deleted as soon as the
    // scene drops the layer. That is why the expected list ends with the deletion.
    frame({customLayer("c", "a")});
    scene->getRenderLayer("c")->onContextLost();
    frame({});
    EXPECT_EQ(calls, (std::vector<std::string>{"a initialize", "a render", "a contextLost", "a deleted"}));
}

TEST_F(CustomLayerFrames, ANewDelegateForTheSameLayerReplacesTheOldAndItsDrawable) {
    frame({customLayer("c", "a")});
    frame({customLayer("c", "b")});
    EXPECT_EQ(withoutDeletions(),
              (std::vector<std::string>{"a initialize", "a render", "a deinitialize", "b initialize", "b render"}));
    // This count adds up over the render layer's life: one drawable for "a" and one for "b". The
    // group's own count, checked next, stays at 1 because the old drawable was taken out.
    EXPECT_EQ(scene->getRenderLayer("c")->addedDrawableCount, 2);
    EXPECT_EQ(scene->getRenderLayer("c")->getLayerGroup()->getDrawableCount(), 1u);
}

TEST_F(CustomLayerFrames, AfterAContextLossANewDelegateStartsWithoutTheOldBeingDeinitialized) {
    frame({customLayer("c", "a")});
    // The list below has no contextLost entry for "a", so this call does not reach the delegate at
    // once. The notice is given when the render layer is removed, and goes to the delegate held by
    // then, here "b".
    scene->getRenderLayer("c")->onContextLost();
    frame({customLayer("c", "b")});
    frame({});
    EXPECT_EQ(withoutDeletions(),
              (std::vector<std::string>{"a initialize", "a render", "b initialize", "b render", "b contextLost"}));
}

// Sets one property from JSON text; the error when it fails.
std::optional<style::conversion::ConversionError> setFromJson(style::Layer& layer, const std::string& name,
                                                              const std::string& json) {
    std::optional<style::conversion::ConversionError> result;
    style::conversion::ConversionError parseError;
    const bool parsed = style::conversion::withJsonDocument(
        json, parseError,
        [&](const style::conversion::ConvertibleValue& value) { result = layer.setProperty(name, value); });
    // Without this check a text that fails to parse would look like success, since the callback
    // would not run and `result` would stay empty.
    EXPECT_TRUE(parsed) << parseError.message;
    return result;
}

TEST(CustomLayer, HasNoPropertiesOfItsOwnButKeepsTheGenericKeys) {
    // Declared before the layer so that it outlives the delegate, whose destructor writes to it.
    std::vector<std::string> calls;
    style::CustomLayer layer("c", std::make_unique<NotingDelegate>("a", calls));
    // Held from before the property change, to compare with the delegate found in the Impl
    // afterwards.
    const auto shared = layer.layerImpl().delegate;
    for (const char* name : {"fill-color", "custom-anything", "line-width"}) {
        const auto error = setFromJson(layer, name, "1");
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->message, "layer doesn't support this property");
    }
    EXPECT_FALSE(setFromJson(layer, "minzoom", "1"));
    EXPECT_EQ(layer.getMinZoom(), 1.0f);
    // The changed copy of the Impl shares the delegate.
    EXPECT_EQ(layer.layerImpl().delegate, shared);
    // Setting minzoom works, as the getter above shows, yet getProperty answers null for this
    // generic key.
    EXPECT_TRUE(layer.getProperty("minzoom").value.is<NullValue>());
    EXPECT_EQ(layer.cloneRef("copy"), nullptr);
    const FeatureValue serialized = layer.serialize();
    ASSERT_TRUE(serialized.is<PropertyMap>());
    const auto& members = serialized.get<PropertyMap>();
    EXPECT_EQ(members.size(), 3u) << "id, type and minzoom only";
    EXPECT_EQ(members.at("type"), FeatureValue("custom"));
    EXPECT_EQ(members.at("id"), FeatureValue("c"));
    EXPECT_STREQ(layer.getTypeInfo()->type, "custom");
    EXPECT_TRUE(calls.empty()) << "the style side never calls the delegate";
}

// Calls the render layer without a scene or renderer, so nothing consumes the change requests
// before the test has looked at them.
class CustomDrawableLayerUpdates : public ::testing::Test {
protected:
    void update(RenderCustomDrawableLayer& layer, UniqueChangeRequestVec& changes) {
        TransformState state;
        layer.update(*shaders, context, state, nullptr, tree, changes);
    }

    // The order of these members matters: the backend is built from the fake table, and the
    // context reference is obtained from the backend.
    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    gfx::Context& context = backend.obtainContext();
    std::unique_ptr<gfx::ShaderRegistry> shaders = std::make_unique<gfx::ShaderRegistry>();
    EmptyTree tree;
    std::vector<std::string> calls;
};

TEST_F(CustomDrawableLayerUpdates, TheFirstFrameMakesOneTileGroupAndQueuesItsOnlyAddRequest) {
    auto delegate = std::make_shared<NotingDrawableDelegate>("a", calls);
    RenderCustomDrawableLayer layer(makeMutable<style::CustomDrawableLayerImpl>("d", delegate));
    UniqueChangeRequestVec indexChanges;
    // The index is set while no group exists yet. The check for 4 further down shows that the
    // group made by the first update takes it over.
    layer.setLayerIndex(4, indexChanges);
    // Construction alone has initialized the delegate, before any update.
    EXPECT_EQ(calls, std::vector<std::string>{"a initialize"});

    UniqueChangeRequestVec first;
    update(layer, first);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(dynamic_cast<AddLayerGroupRequest*>(first.front().get()), nullptr);
    EXPECT_EQ(delegate->addRequests, 1) << "queued before the delegate runs";
    const auto& group = layer.getLayerGroup();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->getKind(), LayerGroupBase::Kind::Tile);
    EXPECT_EQ(group->getName(), "d");
    EXPECT_EQ(group->getLayerIndex(), 4);
    EXPECT_EQ(delegate->groups.back(), group.get());

    for (int i = 0; i < 2; ++i) {
        // A fresh list for each update, so being empty means that this very update queued nothing.
        UniqueChangeRequestVec later;
        update(layer, later);
        EXPECT_TRUE(later.empty());
        EXPECT_EQ(layer.getLayerGroup(), group);
    }
    EXPECT_EQ(delegate->groups, (std::vector<const LayerGroupBase*>(3, group.get())));
    EXPECT_EQ(calls, (std::vector<std::string>{"a initialize", "a update", "a update", "a update"}));

    // The toolkit's starting options.
    ASSERT_TRUE(delegate->options);
    EXPECT_FALSE(delegate->hadBuilder);
    EXPECT_EQ(delegate->options->anchor, (std::array<float, 2>{0.5f, 0.5f}));
    EXPECT_EQ(delegate->options->matrix, (mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(layer.getPasses(), RenderPass::None) << "until evaluated";
}

TEST_F(CustomDrawableLayerUpdates, AReplacedDelegateIsDeinitializedBeforeTheNewOneStartsAndUpdates) {
    auto first = std::make_shared<NotingDrawableDelegate>("a", calls);
    auto second = std::make_shared<NotingDrawableDelegate>("b", calls);
    {
        // The inner block ends the layer's life before the calls are compared, since the final "b
        // deinitialize" is noted when the layer is destroyed.
        RenderCustomDrawableLayer layer(makeMutable<style::CustomDrawableLayerImpl>("d", first));
        UniqueChangeRequestVec changes;
        update(layer, changes);
        layer.transitionWithImpl(
            Immutable<style::Layer::Impl>(makeMutable<style::CustomDrawableLayerImpl>("d", second)).shared(), {});
        // Drops the add request of the first update, so that the emptiness check speaks only for
        // the update after the swap.
        changes.clear();
        update(layer, changes);
        EXPECT_TRUE(changes.empty()) << "the group stays";
        EXPECT_EQ(second->groups.front(), first->groups.front());
        // A lost context changes nothing for this layer type.
        layer.onContextLost();
    }
    // "b" is deinitialized although the context was lost, unlike the delegate of a CustomLayer,
    // which is told contextLost in its place.
    EXPECT_EQ(calls, (std::vector<std::string>{"a initialize", "a update", "a deinitialize", "b initialize", "b update",
                                               "b deinitialize"}));
}

}  // namespace
