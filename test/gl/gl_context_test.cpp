/*
 * Tests the bookkeeping of the GL context against a fake function table that records calls and
 * gives preset answers, so no driver takes part. A test sets the answers it needs (wait result,
 * framebuffer status, errors, strings), drives the context or an object made by it, then checks
 * the recorded calls and the names still live. Dropped handles queue their names; a later sweep,
 * run by deleteAbandonedObjects() or by a recorder's destruction, deletes them or hands textures
 * back to the pool. The extension tests build the backend themselves, because its strings must be
 * set beforehand.
 */
#include "support/fake_gl_backend.hpp"
#include "support/log_capture.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_fence.hpp>
#include <vdr/gl/gl_offscreen_surface.hpp>
#include <vdr/gl/gl_texture_pool.hpp>
#include <vdr/gl/gl_uniform_buffer_allocator.hpp>
#include <vdr/util/logging.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace vdr;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;
using vdr::test::LogCapture;

// Member order matters: the backend works through the fake, so the fake is built first and
// destroyed last, and the context reference is taken from a finished backend.
class GlContextBookkeeping : public ::testing::Test {
protected:
    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
};

TEST_F(GlContextBookkeeping, EveryFifthFrameHandsItsFenceToTheAllocator) {
    auto& allocator = context.uniformBufferAllocator();
    std::shared_ptr<gl::GlFence> handed;
    for (int frame = 1; frame <= 15; ++frame) {
        context.startFrame();
        const bool fifth = frame % 5 == 0;
        // Compares two booleans, so it fails both ways: on frames 5, 10 and 15 the allocator must
        // hold the current frame's fence, and on a frame such as 6 it must not.
        EXPECT_EQ(allocator.reclaimFence() == context.currentFrameFence(), fifth) << "frame " << frame;
        if (fifth) {
            // The previous fence starts out null, so on frame 5 this also proves that a real fence
            // was handed over; on frames 10 and 15 it proves that the fence is a new one.
            EXPECT_NE(allocator.reclaimFence(), handed);
            handed = allocator.reclaimFence();
        }
        context.finishFrame();
    }
    // Each of the 15 frames inserts its own fence, not just the three whose fence the allocator
    // gets.
    EXPECT_EQ(fake.count("glFenceSync"), 15u);
}

TEST_F(GlContextBookkeeping, FinishingAFrameThatNeverStartedIssuesNoGL) {
    fake.clearCalls();
    context.finishFrame();
    EXPECT_EQ(fake.callCount(), 0u);
}

TEST_F(GlContextBookkeeping, AFenceReadsItsWaitResult) {
    gl::GlFence fence(context);
    // Before insert() there is no sync object to wait on, so the answer is false without asking
    // GL.
    EXPECT_FALSE(fence.isSignaled());
    EXPECT_EQ(fake.count("glClientWaitSync"), 0u);
    fence.insert();
    fake.clientWaitResult = GL_CONDITION_SATISFIED;
    EXPECT_TRUE(fence.isSignaled());
    fake.clientWaitResult = GL_TIMEOUT_EXPIRED;
    EXPECT_FALSE(fence.isSignaled());
    fake.clientWaitResult = GL_WAIT_FAILED;
    // The failed wait drains the whole error queue into its message, in decimal and with a space
    // after each code: 0x0500 becomes 1280 and 0x0505 becomes 1285.
    fake.errors = {GL_INVALID_ENUM, 0x0505};
    try {
        fence.isSignaled();
        FAIL() << "a failed wait did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "glClientWaitSync failed. GL error codes: 1280 1285 ");
    }
}

TEST_F(GlContextBookkeeping, ReadFramebufferFlipsRowsWhenAsked) {
    // The fake fills each row with its row number. Two RGBA pixels take 8 bytes, so byte 8 starts
    // row 1; flipped, row 0 holds 2 and row 2 holds 0.
    auto upright = context.readFramebuffer(2, 3, 0, false);
    auto flipped = context.readFramebuffer(2, 3, 0, true);
    for (int row = 0; row < 3; ++row) {
        for (int byte = 0; byte < 8; ++byte) {
            EXPECT_EQ(upright[row * 8 + byte], row);
            EXPECT_EQ(flipped[row * 8 + byte], 2 - row);
        }
    }
    // With one channel a row of four pixels is 4 bytes, so the flipped result has source row 1 at
    // index 0 and source row 0 at index 4.
    auto alpha = context.readFramebuffer(4, 2, 1, true);
    EXPECT_EQ(alpha[0], 1);
    EXPECT_EQ(alpha[4], 0);
    EXPECT_EQ(fake.callsTo("glReadPixels")[2].args, (std::vector<double>{0, 0, 4, 2, GL_ALPHA, GL_UNSIGNED_BYTE}));
    // Three reads share one glPixelStorei call, because the later two find the alignment already
    // set.
    EXPECT_EQ(fake.count("glPixelStorei"), 1u) << "the pack alignment is cached";
}

TEST_F(GlContextBookkeeping, ClearStencilCountsItsClears) {
    EXPECT_EQ(context.clearStencil(0), 1);
    // The value is the same as before, yet the call must reach GL again and the returned running
    // count must go up.
    EXPECT_EQ(context.clearStencil(0), 2);
    EXPECT_EQ(fake.count("glClearStencil"), 2u) << "the stencil clear bypasses the cache";
}

TEST_F(GlContextBookkeeping, CheckFramebufferNamesEachIncompleteStatus) {
    const std::pair<gl::GLenum, const char*> cases[] = {
        {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "Couldn't create framebuffer: incomplete attachment"},
        {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, "Couldn't create framebuffer: incomplete missing attachment"},
        {GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS, "Couldn't create framebuffer: incomplete dimensions"},
        {GL_FRAMEBUFFER_UNSUPPORTED, "Couldn't create framebuffer: unsupported"},
        {0x1234, "Couldn't create framebuffer: other"},
    };
    // The last case is a status outside the four named ones and has to end in the "other" text.
    for (const auto& [status, text] : cases) {
        fake.framebufferStatus = status;
        try {
            context.checkFramebuffer();
            ADD_FAILURE() << "no error for " << status;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    fake.framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
    EXPECT_NO_THROW(context.checkFramebuffer());
}

TEST_F(GlContextBookkeeping, DeletingTheBoundArrayBufferMakesTheNextBindReachGL) {
    gl::GLuint name = 0;
    // The name comes straight from the table, so the context first learns of it through the handle
    // and the bind below.
    fake.table().glGenBuffers(1, &name);
    {
        gl::UniqueBuffer buffer(context, name);
        // Leaves the name in the state cache as the bound array buffer, which is what the last
        // check depends on.
        context.state().bindArrayBuffer(name);
    }
    EXPECT_EQ(fake.count("glDeleteBuffers"), 0u) << "a handle never deletes by itself";
    context.deleteAbandonedObjects();
    EXPECT_EQ(fake.count("glDeleteBuffers"), 1u);
    EXPECT_FALSE(fake.isLive(FakeGlFunctions::Kind::Buffer, name));
    // GL drops the binding of a buffer when it is deleted. If the sweep left the old name in the
    // cache, binding the same name again would look redundant and be skipped.
    fake.clearCalls();
    context.state().bindArrayBuffer(name);
    EXPECT_EQ(fake.count("glBindBuffer"), 1u);
}

TEST_F(GlContextBookkeeping, ARecorderWithNothingQueuedDeletesNothing) {
    auto recorder = context.makeCommandRecorder();
    fake.clearCalls();
    // Destroying a recorder sweeps the queue of abandoned names; with an empty queue it must not
    // issue a single call.
    recorder.reset();
    EXPECT_EQ(fake.callCount(), 0u);
}

TEST_F(GlContextBookkeeping, ADrawPassWithoutClearsStillClears) {
    auto recorder = context.makeCommandRecorder();
    fake.clearCalls();
    { auto pass = recorder->createRenderPass("main buffer", {backend.defaultSurface(), {}, {}, {}}); }
    ASSERT_EQ(fake.count("glClear"), 1u);
    // The pass was given no colour, depth or stencil value, so the clear is still issued but its
    // mask is 0 and selects no buffer.
    EXPECT_EQ(fake.callsTo("glClear")[0].args[0], 0);
    EXPECT_EQ(fake.count("glBindFramebuffer"), 1u) << "the assumed binding makes the first bind reach GL";
}

TEST_F(GlContextBookkeeping, AnOffscreenSurfaceMakesOneFramebufferAndReturnsItsTextureToThePool) {
    auto surface = context.makeOffscreenSurface(32, 16, gfx::TextureChannelDataType::UnsignedByte);
    EXPECT_EQ(fake.count("glGenTextures"), 0u) << "nothing exists before the first bind";
    ASSERT_TRUE(surface->tryBind());
    // The first bind created the framebuffer and texture and left the framebuffer bound. From here
    // on a second bind has nothing to create and nothing to switch.
    fake.clearCalls();
    ASSERT_TRUE(surface->tryBind());
    EXPECT_EQ(fake.count("glGenFramebuffers"), 0u);
    EXPECT_EQ(fake.count("glBindFramebuffer"), 0u);
    EXPECT_EQ(context.renderingStats().framebuffers, 1);
    surface.reset();
    // The sweep treats the two names differently: the framebuffer is deleted, while the texture
    // stays alive as a free pool entry until releaseMemory().
    context.deleteAbandonedObjects();
    EXPECT_EQ(fake.liveNames(FakeGlFunctions::Kind::Framebuffer), 0u);
    EXPECT_EQ(fake.liveNames(FakeGlFunctions::Kind::Texture), 1u) << "the texture waits in the pool";
    EXPECT_EQ(context.texturePool().freeCount(), 1u);
    context.releaseMemory();
    EXPECT_EQ(fake.liveNames(FakeGlFunctions::Kind::Texture), 0u);
}

TEST_F(GlContextBookkeeping, AnIncompleteOffscreenFramebufferIsRefusedAndQueued) {
    auto surface = context.makeOffscreenSurface(8, 8, gfx::TextureChannelDataType::HalfFloat);
    fake.framebufferStatus = GL_FRAMEBUFFER_UNSUPPORTED;
    // A refused framebuffer is queued like a dropped handle, so the sweep below removes it. The
    // surface keeps no half-made state, and the second attempt succeeds once the status is
    // complete.
    EXPECT_FALSE(surface->tryBind());
    context.deleteAbandonedObjects();
    EXPECT_EQ(fake.liveNames(FakeGlFunctions::Kind::Framebuffer), 0u);
    fake.framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
    EXPECT_TRUE(surface->tryBind());
}

TEST_F(GlContextBookkeeping, ReleasingATextureThePoolNeverMadeWarnsInsteadOfEndingTheProcess) {
    LogCapture log;
    gl::GLuint foreign = 0;
    fake.table().glGenTextures(1, &foreign);
    // Made before the texture handle is dropped, so that this recorder's destructor is what sweeps
    // the foreign name.
    auto recorder = context.makeCommandRecorder();
    { gl::UniqueTexture texture(context, foreign); }
    // An exception leaving a destructor would end the process, so the pool's refusal has to come
    // out as a log line.
    EXPECT_NO_THROW(recorder.reset());
    EXPECT_TRUE(log.waitFor("Texture pool asked to release texture " + std::to_string(foreign), "WARNING"));
    EXPECT_EQ(context.texturePool().freeCount(), 0u);
}

// Holds just the fake, so that a test can change the reported strings before it builds a backend.
class GlExtensions : public ::testing::Test {
protected:
    FakeGlFunctions fake;
};

TEST_F(GlExtensions, DebugOutputIsEnabledForHighAndMediumMessagesOnly) {
    FakeGlBackend backend(fake);
    auto& context = backend.getGlContext();
    EXPECT_TRUE(context.hasDebugOutput());
    const auto controls = fake.callsTo("glDebugMessageControl");
    ASSERT_EQ(controls.size(), 3u);
    // The recorded arguments are source, type, severity, id count and the enable flag; the id
    // pointer is not among them. High and medium are switched on with 1, notifications off with 0,
    // and low gets no call.
    EXPECT_EQ(controls[0].args, (std::vector<double>{GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_HIGH, 0, 1}));
    EXPECT_EQ(controls[1].args, (std::vector<double>{GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_MEDIUM, 0, 1}));
    EXPECT_EQ(controls[2].args,
              (std::vector<double>{GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0, 0}));
    EXPECT_EQ(fake.debugCallback, &gl::GlContext::debugMessageCallback);
}

TEST_F(GlExtensions, AnAngleOnDirect3DRendererLoadsNoDebugFunctions) {
    struct Case {
        const char* renderer;
        bool debugOutput;
    };
    // Both words are needed to turn debug output off: the second renderer has ANGLE without
    // Direct3D, the third Direct3D without ANGLE, and both keep it.
    const Case cases[] = {
        {"ANGLE (NVIDIA, Direct3D11 vs_5_0 ps_5_0)", false},
        {"ANGLE (Vulkan 1.3)", true},
        {"Mali-G78 with Direct3D in its name", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderer);
        fake.strings[GL_RENDERER] = c.renderer;
        // Without this the counts would add up over the cases, and the third would see 6 calls
        // instead of 3.
        fake.clearCalls();
        FakeGlBackend backend(fake);
        EXPECT_EQ(backend.getGlContext().hasDebugOutput(), c.debugOutput);
        EXPECT_EQ(fake.count("glDebugMessageControl"), c.debugOutput ? 3u : 0u);
    }
}

TEST_F(GlExtensions, WithoutTheExtensionOrItsFunctionNothingIsLoaded) {
    fake.strings[GL_EXTENSIONS] = "GL_OES_depth24";
    FakeGlBackend without(fake);
    EXPECT_FALSE(without.getGlContext().hasDebugOutput());
    fake.strings[GL_EXTENSIONS] = "GL_KHR_debug";
    // The extension is now advertised but its functions don't resolve, which must count as having
    // no debug output.
    fake.offerDebugFunctions = false;
    FakeGlBackend unresolved(fake);
    EXPECT_FALSE(unresolved.getGlContext().hasDebugOutput());
    EXPECT_EQ(fake.count("glDebugMessageControl"), 0u);
}

TEST_F(GlExtensions, TheGpuIdentifierIsLoggedOncePerProcess) {
    LogCapture log;
    // The identifier is shared by the process, so an earlier test may have set it. The expected
    // number of log lines is then 0 instead of 1.
    const bool loggedBefore = !gl::GlContext::gpuIdentifier().empty();
    fake.strings[GL_RENDERER] = "First fake GPU";
    FakeGlBackend first(fake);
    first.getGlContext();
    fake.strings[GL_RENDERER] = "Second fake GPU";
    FakeGlBackend second(fake);
    second.getGlContext();
    logMessage(LogSeverity::Info, LogEvent::General, "identifier test done");
    // Waiting for this last message means the earlier ones have been written too, so the count
    // below is final.
    ASSERT_TRUE(log.waitFor("identifier test done"));
    std::size_t lines = 0;
    for (const auto& line : log.all())
        lines += line.find("GPU Identifier: ") != std::string::npos;
    EXPECT_EQ(lines, loggedBefore ? 0u : 1u);
    if (!loggedBefore) {
        EXPECT_TRUE(log.contains("GPU Identifier: First fake GPU", "INFO"));
        EXPECT_EQ(gl::GlContext::gpuIdentifier(), "First fake GPU");
    }
}

TEST_F(GlExtensions, DebugMessagesAreLoggedBySeverity) {
    LogCapture log;
    const char* text = "GL_INVALID_ENUM in glEnable(0xffff)";
    // Called directly, as the driver would call it. High severity becomes an error, medium a
    // warning and low an info line.
    gl::GlContext::debugMessageCallback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, 1, GL_DEBUG_SEVERITY_HIGH, -1, text,
                                        nullptr);
    EXPECT_TRUE(
        log.contains("[OpenGL]: GL_DEBUG_SOURCE_API GL_DEBUG_TYPE_ERROR 1 GL_DEBUG_SEVERITY_HIGH - GL_INVALID_ENUM in "
                     "glEnable(0xffff)",
                     "ERROR"))
        << "an Error is written at once";
    gl::GlContext::debugMessageCallback(0x8249, 0x8269, 7, GL_DEBUG_SEVERITY_MEDIUM, -1, "pushed", nullptr);
    EXPECT_TRUE(
        log.waitFor("GL_DEBUG_SOURCE_THIRD_PARTY GL_DEBUG_TYPE_OTHER 7 GL_DEBUG_SEVERITY_MEDIUM - pushed", "WARNING"));
    // Source and type values without a known name are printed as GL_(unknown), and the message is
    // still logged.
    gl::GlContext::debugMessageCallback(0x1234, 0x4321, 8, GL_DEBUG_SEVERITY_LOW, -1, "odd", nullptr);
    EXPECT_TRUE(log.waitFor("GL_(unknown) GL_(unknown) 8 GL_DEBUG_SEVERITY_LOW - odd", "INFO"));
    gl::GlContext::debugMessageCallback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_MARKER, 9, GL_DEBUG_SEVERITY_NOTIFICATION,
                                        -1, "quiet", nullptr);
    // An unknown severity is dropped just like a notification.
    gl::GlContext::debugMessageCallback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_MARKER, 10, 0x1111, -1, "unknown", nullptr);
    logMessage(LogSeverity::Info, LogEvent::General, "debug test done");
    ASSERT_TRUE(log.waitFor("debug test done"));
    EXPECT_FALSE(log.contains("quiet"));
    // The dash is needed: the message with id 8 was logged with GL_(unknown) in it, so a search
    // for the bare word would find that line.
    EXPECT_FALSE(log.contains("- unknown"));
}

}  // namespace

namespace {

TEST_F(GlContextBookkeeping, AFailedCompileQueuesItsShaderAndARenderbufferKeepsTheBindingClean) {
    gl::UniqueShader shader;
    EXPECT_THROW(context.compileShader(shader, GL_VERTEX_SHADER, "void main() {}"), std::runtime_error);
    // glCreateShader takes one argument, so the second recorded value is the name the fake
    // returned.
    const gl::GLuint name = static_cast<gl::GLuint>(fake.callsTo("glCreateShader")[0].args[1]);
    // The throw leaves the shader alive but queued, and the sweep below deletes it.
    EXPECT_TRUE(fake.isLive(FakeGlFunctions::Kind::Shader, name));
    context.deleteAbandonedObjects();
    EXPECT_FALSE(fake.isLive(FakeGlFunctions::Kind::Shader, name));

    fake.clearCalls();
    auto renderbuffer = context.makeRenderbuffer(gfx::RenderbufferPixelType::DepthStencil, 8, 4);
    EXPECT_EQ(fake.callsTo("glRenderbufferStorage")[0].args, (std::vector<double>{GL_RENDERBUFFER, 0x88F0, 8, 4}));
    // Creation ends by binding renderbuffer 0 again, and the cached state must agree, or a later
    // bind could be skipped wrongly.
    EXPECT_EQ(fake.callsTo("glBindRenderbuffer").back().args[1], 0);
    EXPECT_EQ(context.state().renderbuffer.get(), 0u);
}

}  // namespace
