/*
 * Verifies which rendering backend is active while scope objects nest, and how a backend creates
 * its context on demand. Entering a scope deactivates a different backend that was active before
 * and activates its own; leaving undoes both in reverse. Fake backends write each switch into a
 * shared journal, so the tests can compare the exact order of calls. The later tests ask a backend
 * for its context, let its creation fail, and look at its id and thread pool. No real graphics API
 * is touched.
 */
#include <vdr/gfx/backend_scope.hpp>
#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/render_surface.hpp>
#include <vdr/gfx/renderer_backend.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vdr;

// A backend that notes its activations in one shared journal.
class JournalBackend final : public gfx::RendererBackend, public gfx::RenderSurface {
public:
    // The journal is held by reference and shared between backends, so it has to be declared
    // before them and outlive them.
    JournalBackend(std::string name_, std::vector<std::string>& journal_)
        : gfx::RendererBackend(gfx::ContextMode::Unique), name(std::move(name_)), journal(journal_) {}
    gfx::RenderSurface& defaultSurface() override { return *this; }
    void registerShaders(gfx::ShaderRegistry&, const gfx::ShaderBuildParameters&) override {}

    int madeContexts = 0;
    // Number of coming makeContext calls that throw before one succeeds.
    int failuresLeft = 0;

protected:
    // Defined further down, because it creates an EmptyContext and needs that class complete.
    std::unique_ptr<gfx::Context> makeContext() override;
    void activate() override { journal.push_back("activate " + name); }
    void deactivate() override { journal.push_back("deactivate " + name); }

private:
    std::string name;
    std::vector<std::string>& journal;
};

// A context that does nothing, enough to give obtainContext an object with an address of its own.
// Its factories return null, so a test must not use what they make.
class EmptyContext final : public gfx::Context {
public:
    void attachObserver(gfx::ContextObserver*) override {}
    void startFrame() override {}
    void finishFrame() override {}
    void deleteAbandonedObjects() override {}
    void releaseMemory() override {}
    std::unique_ptr<gfx::OffscreenSurface> makeOffscreenSurface(std::uint32_t, std::uint32_t,
                                                                gfx::TextureChannelDataType) override {
        return nullptr;
    }
    std::unique_ptr<gfx::CommandRecorder> makeCommandRecorder() override { return nullptr; }
    std::int32_t clearStencil(std::int32_t) override { return 0; }
    void markStateDirty() override {}
    std::uint32_t maxTextureSize() const override { return 0; }
    std::shared_ptr<gfx::VertexAttributeArray> makeVertexAttributeArray() const override { return nullptr; }
    std::unique_ptr<gfx::DrawableBuilder> makeDrawableBuilder(std::string) override { return nullptr; }
    std::shared_ptr<gfx::UniformBuffer> makeUniformBuffer(const void*, std::size_t, bool) override { return nullptr; }
    std::unique_ptr<gfx::UniformBufferArray> makeUniformBufferArray() override { return nullptr; }
    std::shared_ptr<gfx::Texture2D> makeTexture() override { return nullptr; }
    // A reference cannot be null, so unlike the factories this has to throw when there is nothing
    // to return.
    gfx::UniformBufferArray& frameUniformBuffers() override { throw std::logic_error("no frame blocks"); }
    const gfx::UniformBufferArray& frameUniformBuffers() const override { throw std::logic_error("no frame blocks"); }
    void bindFrameUniformBuffers() override {}
    void unbindFrameUniformBuffers() override {}
    void restoreDefaultState(const gfx::DepthMode&, const gfx::ColorMode&) override {}
};

std::unique_ptr<gfx::Context> JournalBackend::makeContext() {
    // Counted before the possible throw, so failed attempts are included.
    madeContexts++;
    if (failuresLeft > 0) {
        failuresLeft--;
        throw std::runtime_error("no context yet");
    }
    return std::make_unique<EmptyContext>();
}

using Journal = std::vector<std::string>;

TEST(BackendScope, NestedScopesOfOneBackendActivateAndDeactivateItOnce) {
    Journal journal;
    JournalBackend x("X", journal);
    {
        gfx::ActiveBackendScope outer(x);
        {
            gfx::ActiveBackendScope inner(x);
            // The inner scope finds its backend already active and adds no second entry.
            EXPECT_EQ(journal, (Journal{"activate X"}));
        }
        // Leaving the inner scope must not deactivate the backend, since the outer scope still
        // relies on it.
        EXPECT_EQ(journal, (Journal{"activate X"}));
    }
    EXPECT_EQ(journal, (Journal{"activate X", "deactivate X"}));
}

TEST(BackendScope, AnInnerBackendSuspendsTheOuterOneAndHandsItBack) {
    Journal journal;
    JournalBackend x("X", journal);
    JournalBackend y("Y", journal);
    {
        gfx::ActiveBackendScope a(x);
        {
            gfx::ActiveBackendScope b(y);
            // X is switched off before Y is switched on, so the two are not active at the same
            // time.
            EXPECT_EQ(journal, (Journal{"activate X", "deactivate X", "activate Y"}));
        }
        // The way back keeps the same rule: Y goes off first, then X is activated again for the
        // rest of its scope.
        EXPECT_EQ(journal, (Journal{"activate X", "deactivate X", "activate Y", "deactivate Y", "activate X"}));
    }
    EXPECT_EQ(journal.back(), "deactivate X");
    EXPECT_EQ(journal.size(), 6u);
}

TEST(BackendScope, ANonActivatingScopeLeavesItsBackendAloneButStillSuspendsAnother) {
    Journal journal;
    JournalBackend x("X", journal);
    JournalBackend y("Y", journal);
    {
        // With false the scope does not call activate or deactivate on its own backend. No other
        // backend is active here, so the journal stays empty.
        gfx::ActiveBackendScope passive(y, false);
        EXPECT_TRUE(journal.empty());
    }
    EXPECT_TRUE(journal.empty());
    {
        gfx::ActiveBackendScope a(x);
        {
            gfx::ActiveBackendScope passive(y, false);
            // X is suspended although Y is not activated, so inside this scope neither of the two
            // is active.
            EXPECT_EQ(journal, (Journal{"activate X", "deactivate X"}));
        }
        // On leaving, only X is restored; Y gets no deactivate because this scope did not activate
        // it.
        EXPECT_EQ(journal, (Journal{"activate X", "deactivate X", "activate X"}));
    }
    EXPECT_EQ(journal, (Journal{"activate X", "deactivate X", "activate X", "deactivate X"}));
}

TEST(BackendScope, ThreeLevelsComeBackInReverseOrder) {
    Journal journal;
    JournalBackend x("X", journal);
    JournalBackend y("Y", journal);
    {
        gfx::ActiveBackendScope a(x);
        gfx::ActiveBackendScope b(y);
        // X is already in use by the outermost scope, but Y is the active one at this point. The
        // scope therefore switches again instead of treating X as still active.
        gfx::ActiveBackendScope c(x);
    }
    // The first five entries come from entering a, b and c. Locals are destroyed in reverse order,
    // so c hands back to Y, b hands back to X, and a finally switches X off.
    EXPECT_EQ(journal, (Journal{"activate X", "deactivate X", "activate Y", "deactivate Y", "activate X",
                                "deactivate X", "activate Y", "deactivate Y", "activate X", "deactivate X"}));
}

TEST(RendererBackend, ObtainContextMakesOneContext) {
    Journal journal;
    JournalBackend x("X", journal);
    gfx::Context& first = x.obtainContext();
    gfx::Context& second = x.obtainContext();
    // Addresses are compared because a second context would be a different object behind an
    // equal-looking reference.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(x.madeContexts, 1);
}

TEST(RendererBackend, ObtainContextTriesAThrowingMakeContextAgain) {
    Journal journal;
    JournalBackend x("X", journal);
    // Two calls throw, the third creates the context and the fourth reuses it, which gives the
    // count of 3 below.
    x.failuresLeft = 2;
    // A failed attempt must leave the backend without a context, so that the next call starts over
    // instead of returning something half made.
    EXPECT_THROW(x.obtainContext(), std::runtime_error);
    EXPECT_THROW(x.obtainContext(), std::runtime_error);
    gfx::Context& context = x.obtainContext();
    EXPECT_EQ(&x.obtainContext(), &context);
    EXPECT_EQ(x.madeContexts, 3);
}

TEST(RendererBackend, EveryBackendHasItsOwnIdAsItsPoolTag) {
    Journal journal;
    JournalBackend x("X", journal);
    JournalBackend y("Y", journal);
    EXPECT_NE(x.getId(), y.getId());
    // The tag equals the backend's id, so pools of different backends carry different tags.
    EXPECT_EQ(x.getThreadPool().tag, x.getId());
    EXPECT_NE(x.getThreadPool().scheduler, nullptr);
}

}  // namespace
