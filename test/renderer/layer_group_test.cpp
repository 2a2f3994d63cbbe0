/*
 * These tests pin down how plain and tile layer groups order, count, release, tweak and render the
 * drawables they own. The fixture builds real GL drawables on a fake backend, hands them to a
 * group by unique_ptr, and reads the group's order back through visitDrawables. Tweakers serve as
 * probes: they record names or counts, which shows which calls the group made and in what order.
 * Tests that run tweakers or render must first call frame(), which builds the frame context they
 * share.
 */
#include "support/fake_gl_backend.hpp"
#include "support/small_render_tree.hpp"
#include "support/tile_mask_support.hpp"

#include <vdr/gfx/drawable.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/renderer/drawable_tweaker.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/layer_tweaker.hpp>
#include <vdr/renderer/tile_layer_group.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::CountingDrawableTweaker;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;

// Logs each run as "name@group", so one vector shows both the order of the tweakers and the group
// they were handed.
class NamingTweaker final : public LayerTweaker {
public:
    NamingTweaker(std::string name_, std::vector<std::string>& ran_) : name(std::move(name_)), ran(ran_) {}
    void execute(LayerGroupBase& group, const FrameDrawContext&) override {
        ran.push_back(name + "@" + group.getName());
    }

private:
    std::string name;
    // Held by reference and shared between tweakers, so the vector must outlive each of them.
    std::vector<std::string>& ran;
};

class LayerGroups : public ::testing::Test {
protected:
    std::unique_ptr<gfx::Drawable> drawable(std::string name, std::int64_t priority = 0) {
        auto made = std::make_unique<gl::GlDrawable>(context, std::move(name));
        made->setDrawPriority(priority);
        return made;
    }
    // Visiting order is the group's own sort order, so comparing names checks the sorting without
    // looking into its storage.
    std::vector<std::string> order(LayerGroup& group) {
        std::vector<std::string> names;
        group.visitDrawables([&](gfx::Drawable& d) { names.push_back(d.getName()); });
        return names;
    }
    std::vector<std::string> order(TileLayerGroup& group) {
        std::vector<std::string> names;
        group.visitDrawables([&](gfx::Drawable& d) { names.push_back(d.getName()); });
        return names;
    }
    // A frame without layers, for the tweakers to be handed.
    FrameDrawContext& frame() {
        // Each call replaces both optionals, which ends the life of the previous context. A
        // reference from an earlier call must not be used afterwards.
        matrices.emplace(TransformState{});
        frameContext.emplace(context, 1.0f, backend, MapMode::Continuous, 0, 0, *matrices,
                             FrameDrawContext::Resources{}, 0, std::array<double, 3>{});
        return *frameContext;
    }

    FakeGlFunctions fake;
    // Declaration order matters from here on: backend is built from fake, context is taken from
    // backend, and the optionals are destroyed before any of them.
    FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    std::optional<FrameMatrices> matrices;
    std::optional<FrameDrawContext> frameContext;
};

TEST_F(LayerGroups, DrawablesGoByPriorityThenByIdAndClearingCountsThem) {
    auto group = makeLayerGroup(context, 3, 8, "fill");
    EXPECT_EQ(group->getKind(), LayerGroupBase::Kind::Plain);
    EXPECT_TRUE(group->getEnabled());
    EXPECT_EQ(group->getLayerIndex(), 3);
    group->addDrawable(drawable("late", 5));
    // Two drawables with equal priority force the tie-break by id; the one created first is
    // expected first.
    group->addDrawable(drawable("first of two at 1", 1));
    group->addDrawable(drawable("second of two at 1", 1));
    group->addDrawable(drawable("early", -4));
    // A null drawable is ignored, so the count below stays at 4.
    group->addDrawable(nullptr);
    EXPECT_EQ(order(*group), (std::vector<std::string>{"early", "first of two at 1", "second of two at 1", "late"}));
    EXPECT_EQ(group->getDrawableCount(), 4u);
    EXPECT_EQ(group->clearDrawables(), 4u);
    EXPECT_EQ(group->getDrawableCount(), 0u);
    EXPECT_EQ(group->clearDrawables(), 0u);
}

TEST_F(LayerGroups, TheSameDrawableIsKeptOnce) {
    auto group = makeLayerGroup(context, 0, 1, "line");
    auto owned = drawable("once");
    // The raw pointer is needed because owned is empty after the move; it stays valid only while
    // the group keeps the drawable.
    gfx::Drawable* raw = owned.get();
    group->addDrawable(std::move(owned));
    // A second hand-over of the same object must neither store nor free it.
    group->addDrawable(std::unique_ptr<gfx::Drawable>(raw));
    EXPECT_EQ(group->getDrawableCount(), 1u);
    EXPECT_EQ(order(*group), std::vector<std::string>{"once"});
}

TEST_F(LayerGroups, AddingADrawableRunsItsTweakersSetUp) {
    auto tweaker = std::make_shared<CountingDrawableTweaker>();
    auto plain = makeLayerGroup(context, 0, 1, "plain");
    auto tiled = makeTileLayerGroup(context, 1, 1, "tiled");
    auto a = drawable("a");
    a->addTweaker(tweaker);
    auto b = drawable("b");
    b->addTweaker(tweaker);
    // A null tweaker must be passed over during set-up, leaving one entry per drawable in the list
    // checked below.
    b->addTweaker(nullptr);
    plain->addDrawable(std::move(a));
    tiled->addDrawable(RenderPass::Opaque, OverscaledTileID{3, 0, {3, 1, 1}}, std::move(b));
    EXPECT_EQ(tweaker->initialised, (std::vector<std::string>{"a", "b"}));
}

TEST_F(LayerGroups, TileDrawablesAreKeyedByPassAndTile) {
    auto group = makeTileLayerGroup(context, 2, 10, "circles");
    EXPECT_EQ(group->getKind(), LayerGroupBase::Kind::Tile);
    EXPECT_GE(group->bucketCount(), 10u);
    const OverscaledTileID tile{4, 0, {4, 3, 5}};
    // Same canonical tile but another wrap, which must count as a separate key.
    const OverscaledTileID otherWrap{4, 1, {4, 3, 5}};
    // Priorities fall as k rises (10, 9, 8), so the expected order t2, t1, t0 is the reverse of
    // insertion.
    for (int k = 0; k < 3; ++k)
        group->addDrawable(RenderPass::Translucent, tile, drawable("t" + std::to_string(k), 10 - k));
    group->addDrawable(RenderPass::Opaque, tile, drawable("o", 0));
    group->addDrawable(RenderPass::Translucent, otherWrap, drawable("w", 20));
    group->addDrawable(RenderPass::Opaque, tile, nullptr);
    EXPECT_EQ(group->getDrawableCount(), 5u);
    EXPECT_EQ(group->countDrawables(RenderPass::Translucent, tile), 3u);
    EXPECT_EQ(group->countDrawables(RenderPass::Opaque, tile), 1u);
    EXPECT_EQ(group->countDrawables(RenderPass::Translucent, otherWrap), 1u);
    EXPECT_EQ(group->countDrawables(RenderPass::Pass3D, tile), 0u);
    // Pass comes before priority between keys: "o" leads as the opaque one, then the translucent
    // tiles follow, each tile sorted within itself.
    EXPECT_EQ(order(*group), (std::vector<std::string>{"o", "t2", "t1", "t0", "w"}));

    // Removal hands ownership back to the caller and touches one pass of one tile only, so "o" and
    // "w" remain.
    auto removed = group->removeDrawables(RenderPass::Translucent, tile);
    EXPECT_EQ(removed.size(), 3u);
    EXPECT_EQ(group->getDrawableCount(), 2u);
    EXPECT_EQ(order(*group), (std::vector<std::string>{"o", "w"}));
    EXPECT_TRUE(group->removeDrawables(RenderPass::Translucent, tile).empty());
    EXPECT_EQ(group->clearDrawables(), 2u);
    EXPECT_TRUE(order(*group).empty());
}

TEST_F(LayerGroups, TheTileKeyHashMixesThePassIntoTheTileHash) {
    const OverscaledTileID tile{6, 0, {5, 7, 9}};
    const std::size_t tileHash = std::hash<OverscaledTileID>()(tile);
    const TileLayerGroup::TileKeyHash hash;
    // The shift frees the lowest bit for the pass. With a tile hash of 10, Opaque gives 20 ^ 1 =
    // 21 and Pass3D gives 20 ^ 4 = 16.
    EXPECT_EQ(hash({RenderPass::Opaque, tile}), (tileHash << 1) ^ 1u);
    EXPECT_EQ(hash({RenderPass::Pass3D, tile}), (tileHash << 1) ^ 4u);
    EXPECT_FALSE(
        (TileLayerGroup::TileKey{RenderPass::Opaque, tile} == TileLayerGroup::TileKey{RenderPass::Translucent, tile}));
}

TEST_F(LayerGroups, TweakersRunInOrderAndTheReleasedOnesAreDropped) {
    std::vector<std::string> ran;
    auto group = makeLayerGroup(context, 0, 1, "g");
    auto first = std::make_shared<NamingTweaker>("first", ran);
    auto second = std::make_shared<NamingTweaker>("second", ran);
    auto third = std::make_shared<NamingTweaker>("third", ran);
    group->attachTweaker(first);
    group->attachTweaker(second);
    // The null entry is stored and counted at first, then dropped by the first run, which takes
    // the count from 4 to 3.
    group->attachTweaker(nullptr);
    group->attachTweaker(third);
    EXPECT_EQ(group->getTweakerCount(), 4u);

    const vdr::test::SmallRenderTree tree{RenderTreeParameters{}};
    group->runTweakers(tree, frame());
    EXPECT_EQ(ran, (std::vector<std::string>{"first@g", "second@g", "third@g"}));
    EXPECT_EQ(group->getTweakerCount(), 3u);

    // This releases the last owning pointer, so the group must not keep tweakers alive itself. The
    // next run skips the dead entry and removes it.
    second.reset();
    ran.clear();
    // Reuses the context built by frame() above instead of building another.
    group->runTweakers(tree, *frameContext);
    EXPECT_EQ(ran, (std::vector<std::string>{"first@g", "third@g"}));
    EXPECT_EQ(group->getTweakerCount(), 2u);
}

// One tweaker is shared by all three drawables, so its counter is the total number of executions
// across the group.
TEST_F(LayerGroups, OnlyEnabledDrawablesOfTheCurrentPassOfAnEnabledGroupAreVisited) {
    auto tweaker = std::make_shared<CountingDrawableTweaker>();
    auto group = makeLayerGroup(context, 0, 3, "g");
    // No pass is set here; the counts below rely on a new drawable belonging to the opaque pass
    // and not to the translucent one.
    auto opaque = drawable("opaque", 0);
    opaque->addTweaker(tweaker);
    auto translucent = drawable("translucent", 1);
    translucent->setRenderPass(static_cast<std::uint8_t>(RenderPass::Translucent));
    translucent->addTweaker(tweaker);
    auto off = drawable("off", 2);
    off->setEnabled(false);
    off->addTweaker(tweaker);
    group->addDrawable(std::move(opaque));
    group->addDrawable(std::move(translucent));
    group->addDrawable(std::move(off));

    // f refers to the fixture's context, so changing its pass selects what the next render visits.
    auto& f = frame();
    vdr::test::SmallScene scene;
    f.pass = RenderPass::Opaque;
    group->render(scene, f);
    EXPECT_EQ(tweaker->executed, 1);
    f.pass = RenderPass::Translucent;
    group->render(scene, f);
    // The counter is cumulative: 1 from the opaque pass plus 1 from the translucent pass, with
    // "off" adding nothing.
    EXPECT_EQ(tweaker->executed, 2);
    group->setEnabled(false);
    group->render(scene, f);
    // Still 2, because a disabled group skips even its enabled drawables of the matching pass.
    EXPECT_EQ(tweaker->executed, 2);
}

}  // namespace
