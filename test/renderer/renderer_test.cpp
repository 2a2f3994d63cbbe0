/*
 * Runs whole frames through a Renderer on fake GL functions and a scripted scene, then checks what
 * the observer was told, which GL calls were made and in which order the layer groups were
 * visited. A test sets fields on the scene, calls frame() and reads the event log, the fake's
 * recorded calls or the scene's visits. These records grow from frame to frame, so a test about a
 * single later frame clears them first.
 */
#include "support/fake_gl_backend.hpp"
#include "support/small_render_tree.hpp"

#include <vdr/gl/enums.hpp>
#include <vdr/renderer/change_request.hpp>
#include <vdr/renderer/render_target.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/renderer/update_parameters.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <string>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;
using vdr::test::SmallScene;

// Turns the callbacks into strings, so one vector comparison checks their order, their number and
// their flags together.
class EventLog final : public RendererObserver {
public:
    void onWillStartRenderingMap() override { events.push_back("willStartMap"); }
    void onWillStartRenderingFrame() override { events.push_back("willStartFrame"); }
    void onDidFinishRenderingFrame(RenderMode mode, bool needsRepaint, bool placementChanged,
                                   const gfx::RenderStatistics& stats) override {
        // Flags that are false leave no trace in the text: a full frame that needs a repaint but
        // changed no placement reads "didFinishFrame full repaint".
        events.push_back(std::string("didFinishFrame ") + (mode == RenderMode::Full ? "full" : "partial") +
                         (needsRepaint ? " repaint" : "") + (placementChanged ? " placement" : ""));
        lastStats = stats;
    }
    void onDidFinishRenderingMap() override { events.push_back("didFinishMap"); }

    std::vector<std::string> events;
    gfx::RenderStatistics lastStats;
};

class RendererFrames : public ::testing::Test {
protected:
    // Can be called again for another context mode, but the caller must reset the renderer first.
    // Emplacing the backend destroys the old one, and a renderer still alive would activate it in
    // its own destructor.
    void make(gfx::ContextMode mode = gfx::ContextMode::Unique) {
        backend.emplace(fake, mode);
        auto owned = std::make_unique<SmallScene>();
        // The pointer is taken before the move, since the renderer owns the scene from then on. It
        // dangles after renderer.reset() until make() runs again.
        scene = owned.get();
        renderer.emplace(*backend, 1.0f, std::move(owned));
        renderer->setObserver(&log);
    }
    void SetUp() override { make(); }
    void TearDown() override {
        // The renderer goes first because its destruction activates the backend.
        renderer.reset();
        backend.reset();
    }
    // The loaded flag decides whether the frame is reported as full or partial.
    void frame(bool loaded = true) {
        scene->parameters.loaded = loaded;
        renderer->render(std::make_shared<UpdateParameters>());
    }

    // Members are destroyed in reverse order, so the fake outlives the backend built on it. The
    // log goes before the renderer member, which TearDown has already emptied by then.
    FakeGlFunctions fake;
    std::optional<FakeGlBackend> backend;
    SmallScene* scene = nullptr;
    std::optional<Renderer> renderer;
    EventLog log;
};

using Events = std::vector<std::string>;

TEST_F(RendererFrames, TheFirstFrameReportsTheMapStartingThenTheFrame) {
    scene->parameters.needsRepaint = true;
    frame(true);
    // The map counts as finished although this frame asks for a repaint: being loaded is enough.
    EXPECT_EQ(log.events, (Events{"willStartMap", "willStartFrame", "didFinishFrame full repaint", "didFinishMap"}));
    log.events.clear();
    scene->parameters.needsRepaint = false;
    scene->parameters.placementChanged = true;
    frame(true);
    // Neither map event comes back: the map starts once, and it finishes again only after a
    // partial frame in between.
    EXPECT_EQ(log.events, (Events{"willStartFrame", "didFinishFrame full placement"}));
}

TEST_F(RendererFrames, TheMapIsReportedFullyRenderedAgainAfterAPartialFrame) {
    frame(false);
    frame(true);
    frame(true);
    frame(false);
    frame(true);
    Events finished;
    for (const auto& event : log.events) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (event.rfind("didFinish", 0) == 0)
            finished.push_back(event);
    }
    // The five frames are partial, full, full, partial, full. The map finishes with the second and
    // the fifth, the first full frame after each partial one, and the third stays silent.
    EXPECT_EQ(finished, (Events{"didFinishFrame partial", "didFinishFrame full", "didFinishMap", "didFinishFrame full",
                                "didFinishFrame partial", "didFinishFrame full", "didFinishMap"}));
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "willStartMap"), 1);
}

TEST_F(RendererFrames, NoTreeDrawsAndReportsNothing) {
    scene->treeless = true;
    fake.clearCalls();
    frame(true);
    EXPECT_TRUE(log.events.empty());
    // The atlas is made for the context first, so the context sets itself up; nothing is drawn.
    for (const auto& call : fake.calls()) {
        const bool setUp = call.name.rfind("glGet", 0) == 0 || call.name.rfind("glDebugMessage", 0) == 0;
        EXPECT_TRUE(setUp) << call.name;
    }
    scene->treeless = false;
    frame(true);
    // The skipped frame must not use up the one start event, or the first drawn frame would begin
    // with willStartFrame.
    EXPECT_EQ(log.events.front(), "willStartMap") << "a skipped frame is not the map's first";
}

TEST_F(RendererFrames, TheStatisticsOfTheFrameGoToTheObserver) {
    frame();
    frame();
    EXPECT_EQ(log.lastStats.frameCount, 2) << "one clear a frame";
    EXPECT_GE(log.lastStats.renderingTime, 0);
    EXPECT_EQ(fake.count("glFenceSync"), 2u);
}

TEST_F(RendererFrames, DestroyingTheRendererActivatesItsBackend) {
    frame();
    EXPECT_EQ(backend->activations, 0) << "frames run with the host's context current";
    renderer.reset();
    EXPECT_EQ(backend->activations, 1);
    EXPECT_EQ(backend->deactivations, 1);
}

TEST_F(RendererFrames, TheMainBufferIsClearedByContextModeAndOverdrawBit) {
    struct Case {
        const char* name;
        gfx::ContextMode mode;
        std::uint32_t debugOptions;
        bool clearsColor;
        std::vector<double> clearColor;
    };
    // The colour is cleared when the context is the renderer's own or when bit 0x20 is set, which
    // also replaces the background with opaque black. Bit 0x10 alone must not trigger it in a
    // shared context, where the host's colours have to survive.
    const Case cases[] = {
        {"own context", gfx::ContextMode::Unique, 0, true, {0.25, 0.5, 0.75, 1}},
        {"shared context", gfx::ContextMode::Shared, 0, false, {}},
        {"overdraw, own context", gfx::ContextMode::Unique, 0x20, true, {0, 0, 0, 1}},
        {"overdraw, shared context", gfx::ContextMode::Shared, 0x20, true, {0, 0, 0, 1}},
        {"collision boxes only", gfx::ContextMode::Shared, 0x10, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // make() replaces the backend, so the renderer that refers to it has to be gone already.
        renderer.reset();
        make(c.mode);
        scene->parameters.backgroundColor = {0.25f, 0.5f, 0.75f, 1};
        scene->parameters.debugOptions = c.debugOptions;
        fake.clearCalls();
        frame();
        const auto clears = fake.callsTo("glClear");
        ASSERT_EQ(clears.size(), 1u);
        // The fake records arguments as doubles, so the mask is compared as a number. The bits are
        // distinct, which makes adding them the same as or-ing them.
        const double depthAndStencil = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
        EXPECT_EQ(clears[0].args[0], c.clearsColor ? depthAndStencil + GL_COLOR_BUFFER_BIT : depthAndStencil);
        if (c.clearsColor) {
            EXPECT_EQ(fake.callsTo("glClearColor").at(0).args, c.clearColor);
        }
        EXPECT_EQ(fake.callsTo("glClearDepthf").at(0).args[0], 1.0);
        EXPECT_EQ(fake.callsTo("glClearStencil").at(0).args[0], 0.0);
    }
}

TEST_F(RendererFrames, PassesVisitLayerGroupsInTheirOrderAndDepthRanges) {
    for (int index : {0, 1, 2})
        scene->addGroup(index);
    frame();
    // Three groups take 15 steps of 1/65536 off the range. This fits (groups + 2) * 3, as do 6
    // steps for no group and 18 for four in the tests below.
    const float range = 1.0f - 15.0f / 65536.0f;
    std::vector<std::string> seen;
    for (const auto& visit : scene->visits) {
        std::string line = visit.what + " " + std::to_string(visit.layerIndex);
        if (visit.what == "render") {
            line += visit.pass == RenderPass::Opaque ? " opaque" : " translucent";
            line += " at " + std::to_string(visit.currentLayer);
            EXPECT_FLOAT_EQ(visit.depthRangeSize, range);
        }
        seen.push_back(line);
    }
    // The opaque pass runs from the top group down and the translucent pass from the bottom up. A
    // group keeps its current layer in both, here 2 minus its index, so both passes place it at
    // the same depth.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"tweak 0", "tweak 1", "tweak 2", "upload 0", "upload 1", "upload 2",
                                        "render 2 opaque at 0", "render 1 opaque at 1", "render 0 opaque at 2",
                                        "render 0 translucent at 2", "render 1 translucent at 1",
                                        "render 2 translucent at 0", "postRender 0", "postRender 1", "postRender 2"}));
}

TEST_F(RendererFrames, OnlyA3DFrameRunsThe3DPass) {
    scene->addGroup(0);
    scene->addGroup(1);
    frame();
    for (const auto& visit : scene->visits)
        EXPECT_NE(visit.pass, RenderPass::Pass3D);
    // Visits of the first frame would otherwise be mixed with those of the 3D frame.
    scene->visits.clear();
    scene->parameters.has3D = true;
    frame();
    std::vector<std::pair<std::int32_t, std::int32_t>> threeD;
    for (const auto& visit : scene->visits) {
        if (visit.pass == RenderPass::Pass3D && visit.what == "render")
            threeD.emplace_back(visit.layerIndex, visit.currentLayer);
    }
    // The 3D pass goes through the groups in ascending order while the current layer counts down,
    // so group 0 of two is drawn at 1.
    EXPECT_EQ(threeD, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {1, 0}}));
}

TEST_F(RendererFrames, The3DPassDrawsWithTheDepthRangeOfItsGroups) {
    for (int index : {0, 1, 2, 3})
        scene->addGroup(index);
    scene->parameters.has3D = true;
    frame();
    std::size_t seen = 0;
    for (const auto& visit : scene->visits) {
        if (visit.pass != RenderPass::Pass3D || visit.what != "render")
            continue;
        seen++;
        EXPECT_FLOAT_EQ(visit.depthRangeSize, 1.0f - 18.0f / 65536.0f) << "group " << visit.layerIndex;
    }
    // Without this count the loop above would pass even if no group had been drawn in 3D.
    EXPECT_EQ(seen, 4u);
}

TEST_F(RendererFrames, ChangesQueuedByLayersReachThePassesOfTheSameFrame) {
    // The late group and the target's group write to the scene's own list, so the order between
    // them and group 0 can be checked.
    std::vector<vdr::test::GroupVisit>& visits = scene->visits;
    auto late = std::make_shared<vdr::test::NotingLayerGroup>(5, visits);
    auto target =
        std::make_shared<RenderTarget>(backend->obtainContext(), 4, 4, gfx::TextureChannelDataType::UnsignedByte);
    target->addLayerGroup(std::make_shared<vdr::test::NotingLayerGroup>(100, visits), false);
    scene->addGroup(0);
    scene->parameters.has3D = true;
    // Queues the requests while the frame is updating its layers, then removes itself so that they
    // are queued once.
    scene->onUpdateLayers = [&](vdr::test::SmallScene& s) {
        UniqueChangeRequestVec changes;
        changes.push_back(std::make_unique<AddLayerGroupRequest>(late));
        changes.push_back(std::make_unique<AddRenderTargetRequest>(target));
        s.addChanges(changes);
        s.onUpdateLayers = nullptr;
    };
    frame();
    std::vector<std::string> seen;
    for (const auto& visit : visits) {
        std::string line = visit.what + " " + std::to_string(visit.layerIndex);
        if (visit.what == "render")
            line += visit.pass == RenderPass::Opaque   ? " opaque"
                    : visit.pass == RenderPass::Pass3D ? " 3d"
                                                       : " translucent";
        seen.push_back(line);
    }
    // Group 100 belongs to the render target: it is uploaded with the others, but tweaked and
    // drawn between the 3D pass and the main opaque pass, and gets no postRender. The late group 5
    // takes part from the first tweak on.
    EXPECT_EQ(seen, (std::vector<std::string>{"tweak 0", "tweak 5", "upload 0", "upload 5", "upload 100", "render 0 3d",
                                              "render 5 3d", "tweak 100", "render 100 opaque", "render 100 translucent",
                                              "render 5 opaque", "render 0 opaque", "render 0 translucent",
                                              "render 5 translucent", "postRender 0", "postRender 5"}));
    EXPECT_EQ(scene->renderTargets().size(), 1u);
    EXPECT_EQ(scene->pendingChangeCount(), 0u);
}

TEST_F(RendererFrames, AnEmptyStyleLeavesTheWholeDepthRangeButSix) {
    EXPECT_FLOAT_EQ(FrameDrawContext::depthRangeFor(0), 1.0f - 6.0f / 65536.0f);
    frame();
    EXPECT_EQ(fake.count("glClear"), 1u);
    EXPECT_EQ(fake.count("glDrawElements"), 0u);
}

TEST_F(RendererFrames, AnUnchangedFrameSetsNoStateTwice) {
    // The first frame sets up state and makes a fence, so just the second frame's calls are
    // compared.
    frame();
    fake.clearCalls();
    frame();
    // The assumed state makes the framebuffer and viewport reach GL each frame, and the frame's
    // uniform block is bound to the main pass and released; nothing else may repeat.
    std::vector<std::string> names;
    for (const auto& call : fake.calls())
        names.push_back(call.name);
    // The sync deleted at the start is the first frame's fence, and the frame ends by making its
    // own.
    EXPECT_EQ(names,
              (std::vector<std::string>{"glDeleteSync", "glBindFramebuffer", "glViewport", "glClear", "glBindBufferRange",
                                        "glBindBufferBase", "glFenceSync"}));
}

}  // namespace
