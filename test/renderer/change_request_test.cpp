/*
 * Checks how queued changes reach a scene's layer groups and render targets, and how a render
 * target keeps and draws groups of its own. Requests go in through addChanges, which empties the
 * caller's vector, and the scene stays as it was until processChanges runs them in order. The
 * outcome is read back as (index, name) pairs, as the list of targets, or from the return values
 * of direct calls on the scene. Two tests drive a RenderTarget without any request, and the last
 * one counts the allocations of a batch that removes and re-adds groups.
 */
#include "support/fake_gl_backend.hpp"
#include "support/small_render_tree.hpp"
#include "support/thread_allocations.hpp"

#include <vdr/renderer/change_request.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/render_target.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;
using vdr::test::SmallScene;

// The scene's groups as (index, name), in visiting order.
std::vector<std::pair<std::int32_t, std::string>> keys(const RenderTreeSource& scene) {
    std::vector<std::pair<std::int32_t, std::string>> out;
    for (const auto& [index, group] : scene.layerGroups())
        out.emplace_back(index, group->getName());
    return out;
}

using Keys = std::vector<std::pair<std::int32_t, std::string>>;

class ChangeRequests : public ::testing::Test {
protected:
    std::shared_ptr<LayerGroup> group(std::int32_t index, std::string name) {
        return makeLayerGroup(context, index, 0, std::move(name));
    }
    // Takes one batch from queue to finish. The emptied vector shows that the scene took the
    // requests over, and the pending count of 0 means that the next run starts from an empty
    // queue.
    void run(std::vector<UniqueChangeRequest> requests) {
        UniqueChangeRequestVec changes = std::move(requests);
        scene.addChanges(changes);
        EXPECT_TRUE(changes.empty());
        scene.processChanges();
        EXPECT_EQ(scene.pendingChangeCount(), 0u);
    }
    // The elements of a braced list are const and a unique_ptr cannot be copied out of them, so
    // the requests are moved in one by one. The comma fold pushes from left to right, which makes
    // the written order of the arguments the order in which they run.
    template <typename... Requests>
    static std::vector<UniqueChangeRequest> list(Requests&&... requests) {
        std::vector<UniqueChangeRequest> out;
        (out.push_back(std::forward<Requests>(requests)), ...);
        return out;
    }

    // Declaration order matters: the backend wraps the fake functions and the context refers into
    // the backend. Members are destroyed in reverse, so the scene and the groups it still holds go
    // before the context they were made with.
    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    SmallScene scene;
};

TEST_F(ChangeRequests, RequestsRunInTheOrderTheyWereQueued) {
    auto a = group(2, "a");
    auto b = group(1, "b");
    UniqueChangeRequestVec first;
    first.push_back(std::make_unique<AddLayerGroupRequest>(a));
    first.push_back(std::make_unique<AddLayerGroupRequest>(b));
    scene.addChanges(first);
    UniqueChangeRequestVec second;
    // Only the queue order gives the expected end: were this removal run before the add of "a", it
    // would find nothing and {2, "a"} would stay in the scene.
    second.push_back(std::make_unique<RemoveLayerGroupRequest>(a));
    second.push_back(std::make_unique<UpdateLayerGroupIndexRequest>(b, 7));
    scene.addChanges(second);
    EXPECT_EQ(scene.pendingChangeCount(), 4u);
    EXPECT_TRUE(scene.layerGroups().empty()) << "nothing changes before the batch runs";
    scene.processChanges();
    EXPECT_EQ(keys(scene), (Keys{{7, "b"}}));
    EXPECT_EQ(b->getLayerIndex(), 7);
    EXPECT_EQ(scene.pendingChangeCount(), 0u);
}

TEST_F(ChangeRequests, AddingAndRemovingGroupsKeepsEveryGroupOnceUnderItsIndex) {
    auto a = group(1, "a");
    auto b = group(1, "b");
    auto stranger = group(1, "stranger");
    run(list(std::make_unique<AddLayerGroupRequest>(a), std::make_unique<AddLayerGroupRequest>(b),
             std::make_unique<AddLayerGroupRequest>(a)));
    // Two groups of one index both stay, in insertion order; the repeated add changes nothing.
    EXPECT_EQ(keys(scene), (Keys{{1, "a"}, {1, "b"}}));
    // The stranger has index 1 like both stored groups, so removal has to match the group object
    // itself and not its index. A null group is accepted in a request and changes nothing.
    run(list(std::make_unique<RemoveLayerGroupRequest>(stranger), std::make_unique<RemoveLayerGroupRequest>(nullptr)));
    EXPECT_EQ(keys(scene), (Keys{{1, "a"}, {1, "b"}}));
    run(list(std::make_unique<RemoveLayerGroupRequest>(a)));
    EXPECT_EQ(keys(scene), (Keys{{1, "b"}}));
    EXPECT_FALSE(scene.removeLayerGroup(a));
    EXPECT_TRUE(scene.addLayerGroup(a));
    EXPECT_FALSE(scene.addLayerGroup(a));
    EXPECT_EQ(scene.layerGroupCount(), 2u);
}

// Re-keying has three cases here: "a" moves from 1 to 3 and so passes behind "b", the stranger
// takes index 0 without entering the scene, and "b" is given the index 2 it already has and must
// neither vanish nor appear twice.
TEST_F(ChangeRequests, ReKeyingMovesAStoredGroupAndOnlyRenamesAStranger) {
    auto a = group(1, "a");
    auto b = group(2, "b");
    auto stranger = group(5, "stranger");
    run(list(std::make_unique<AddLayerGroupRequest>(a), std::make_unique<AddLayerGroupRequest>(b)));
    run(list(std::make_unique<UpdateLayerGroupIndexRequest>(a, 3),
             std::make_unique<UpdateLayerGroupIndexRequest>(stranger, 0),
             std::make_unique<UpdateLayerGroupIndexRequest>(b, 2)));
    EXPECT_EQ(keys(scene), (Keys{{2, "b"}, {3, "a"}}));
    EXPECT_EQ(a->getLayerIndex(), 3);
    EXPECT_EQ(stranger->getLayerIndex(), 0);
    // A group whose index changed behind the scene's back is not found under the new one.
    a->setLayerIndex(9);
    EXPECT_FALSE(scene.removeLayerGroup(a));
}

TEST_F(ChangeRequests, ATargetAddedTwiceIsKeptOnceAndRemovalKeepsTheOrder) {
    auto first = std::make_shared<RenderTarget>(context, 8, 8, gfx::TextureChannelDataType::UnsignedByte);
    auto second = std::make_shared<RenderTarget>(context, 8, 8, gfx::TextureChannelDataType::UnsignedByte);
    auto third = std::make_shared<RenderTarget>(context, 8, 8, gfx::TextureChannelDataType::UnsignedByte);
    run(list(std::make_unique<AddRenderTargetRequest>(first), std::make_unique<AddRenderTargetRequest>(second),
             std::make_unique<AddRenderTargetRequest>(first), std::make_unique<AddRenderTargetRequest>(third)));
    EXPECT_EQ(scene.renderTargets(), (RenderTreeSource::RenderTargets{first, second, third}));
    // Removing a target that is already gone is a harmless no-op within a batch; the direct call
    // below reports the same case by returning false.
    run(list(std::make_unique<RemoveRenderTargetRequest>(second), std::make_unique<RemoveRenderTargetRequest>(second)));
    EXPECT_EQ(scene.renderTargets(), (RenderTreeSource::RenderTargets{first, third}));
    EXPECT_FALSE(scene.removeRenderTarget(second));
}

// Unlike the scene, which stores several groups under one index, a target holds one group per
// index. The flag decides a clash: with false the newcomer is refused and the call returns false,
// with true it takes the place of the old group. An index without a group gives null.
TEST_F(ChangeRequests, ATargetKeepsTheFirstGroupOfAnIndexUnlessToldToReplaceIt) {
    RenderTarget target(context, 4, 4, gfx::TextureChannelDataType::UnsignedByte);
    auto a = group(1, "a");
    auto b = group(1, "b");
    EXPECT_TRUE(target.addLayerGroup(a, false));
    EXPECT_FALSE(target.addLayerGroup(b, false));
    EXPECT_EQ(target.getLayerGroup(1), a);
    EXPECT_TRUE(target.addLayerGroup(b, true));
    EXPECT_EQ(target.getLayerGroup(1), b);
    EXPECT_EQ(target.getLayerGroup(2), nullptr);
    EXPECT_EQ(target.getLayerGroups().size(), 1u);
}

TEST_F(ChangeRequests, ATargetRunsItsOwnTweakersThenDrawsOpaqueDownAndTranslucentUp) {
    // Declared before the target so that it outlives the groups the target owns, which write their
    // visits into it.
    std::vector<vdr::test::GroupVisit> visits;
    RenderTarget target(context, 16, 16, gfx::TextureChannelDataType::UnsignedByte);
    for (std::int32_t index : {4, 1, 2})
        target.addLayerGroup(std::make_shared<vdr::test::NotingLayerGroup>(index, visits), false);

    const FrameMatrices matrices{TransformState{}};
    FrameDrawContext frame(context, 1.0f, backend, MapMode::Continuous, 0, 0, matrices, {}, 0, {});
    const vdr::test::SmallRenderTree tree{RenderTreeParameters{}};
    target.render(scene, tree, frame);

    std::vector<std::string> seen;
    for (const auto& visit : visits) {
        std::string line =
            visit.what + " " + std::to_string(visit.layerIndex) + " at " + std::to_string(visit.currentLayer);
        if (visit.what == "render") {
            line += visit.pass == RenderPass::Opaque ? " opaque" : " translucent";
            EXPECT_FLOAT_EQ(visit.depthRangeSize, 1.0f - 15.0f / 65536.0f);
        }
        seen.push_back(line);
    }
    // The groups went in as 4, 1, 2 but are visited by index. Tweakers count currentLayer upwards
    // from 0. The opaque pass also counts up while walking down from index 4, and the translucent
    // pass counts back from 2 to 0, so a group has the same currentLayer in both passes: group 4
    // has 0, group 2 has 1, group 1 has 2.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"tweak 1 at 0", "tweak 2 at 1", "tweak 4 at 2", "render 4 at 0 opaque",
                                        "render 2 at 1 opaque", "render 1 at 2 opaque", "render 1 at 2 translucent",
                                        "render 2 at 1 translucent", "render 4 at 0 translucent"}));
    EXPECT_EQ(frame.renderPass, nullptr) << "the target's pass ends with it";
}

}  // namespace

namespace {

// Every frame a layer of a source listed after another is switched off and on again: its group is removed and
// added back in one batch. The groups keep their order, and the frame's batch costs no allocation.
TEST_F(ChangeRequests, AGroupSwitchedOffAndOnInOneBatchAllocatesNothing) {
    std::vector<std::shared_ptr<LayerGroup>> groups;
    for (std::int32_t k = 0; k < 60; ++k)
        groups.push_back(group(k / 2, "g" + std::to_string(k)));
    UniqueChangeRequestVec changes;
    for (const auto& g : groups)
        changes.push_back(std::make_unique<AddLayerGroupRequest>(g));
    scene.addChanges(changes);
    scene.processChanges();
    const Keys before = keys(scene);
    ASSERT_EQ(before.size(), groups.size());
    // Room for 60 removals and 60 adds, 120 requests, is set aside before measuring, so that
    // filling the vector need not grow it.
    changes.reserve(2 * groups.size());
    const auto flip = [&] {
        // Counting starts before the requests are made, so a result of 0 covers their creation as
        // well as the scene's work on them.
        const std::uint64_t start = vdr::test::threadAllocations();
        for (const auto& g : groups)
            changes.push_back(std::make_unique<RemoveLayerGroupRequest>(g));
        for (const auto& g : groups)
            changes.push_back(std::make_unique<AddLayerGroupRequest>(g));
        scene.addChanges(changes);
        scene.processChanges();
        return vdr::test::threadAllocations() - start;
    };
    // These two rounds go unchecked, which lets storage that grows on first use reach its size
    // before the third is measured.
    flip();
    flip();
    EXPECT_EQ(flip(), 0u);
    EXPECT_EQ(keys(scene), before);
    // A removal alone still lets the group go once its batch is over.
    std::weak_ptr<LayerGroup> last = groups.back();
    changes.push_back(std::make_unique<RemoveLayerGroupRequest>(groups.back()));
    // With this the test gives up its own reference, leaving the scene and the request as owners.
    // The weak pointer can expire only if both let go, so a scene that held on to removed groups
    // for reuse after the batch would fail here.
    groups.pop_back();
    scene.addChanges(changes);
    scene.processChanges();
    EXPECT_EQ(scene.layerGroupCount(), groups.size());
    EXPECT_TRUE(last.expired());
}

}  // namespace
