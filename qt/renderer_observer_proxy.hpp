/*
 * Declares an observer that stands between a renderer and the real observer and forwards events
 * through a mailbox. The renderer calls the overrides, which hand a closure to post, and the
 * mailbox's scheduler decides where it runs. The proxy owns the mailbox but not the observer.
 */
#pragma once

#include <vdr/renderer/renderer_observer.hpp>

#include <memory>

namespace vdr {
// Forward declarations suffice here, as shared_ptr, weak_ptr and references accept incomplete
// types; the source file includes the mailbox header before using it.
class ActorMailbox;
class Scheduler;
}  // namespace vdr

namespace QVeldra {

// Hands every renderer event (from the render thread) to the map thread as a
// message, where the engine map's own observer receives it. Destroying the
// proxy closes its mailbox, dropping what is still queued.
class RendererObserverProxy final : public vdr::RendererObserver {
public:
    // Both references must stay valid for as long as messages can be delivered.
    RendererObserverProxy(vdr::Scheduler& scheduler, vdr::RendererObserver& observer);
    ~RendererObserverProxy() override;

    void onInvalidate() override;
    void onResourceError(std::exception_ptr error) override;
    void onWillStartRenderingMap() override;
    void onWillStartRenderingFrame() override;
    // The three overloads are overridden together: leaving one out would send that form of the
    // event to the base class and not to the observer.
    void onDidFinishRenderingFrame(vdr::RenderMode mode, bool needsRepaint, bool placementChanged) override;
    void onDidFinishRenderingFrame(vdr::RenderMode mode, bool needsRepaint, bool placementChanged, double encodingTime,
                                   double renderingTime) override;
    void onDidFinishRenderingFrame(vdr::RenderMode mode, bool needsRepaint, bool placementChanged,
                                   const vdr::gfx::RenderStatistics& statistics) override;
    void onDidFinishRenderingMap() override;
    void onStyleImageMissing(const std::string& id, const std::function<void()>& done) override;
    void onRemoveUnusedStyleImages(const std::vector<std::string>& ids) override;
    void onPreCompileShader(int shaderID, int backendType, const std::string& defines) override;
    void onPostCompileShader(int shaderID, int backendType, const std::string& defines) override;
    void onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) override;
    void onGlyphsLoaded(const vdr::FontStack& fontStack, const vdr::GlyphIdRange& range) override;
    void onGlyphsError(const vdr::FontStack& fontStack, const vdr::GlyphIdRange& range,
                       std::exception_ptr error) override;
    void onGlyphsRequested(const vdr::FontStack& fontStack, const vdr::GlyphIdRange& range) override;
    void onTileAction(vdr::TileAction action, const vdr::OverscaledTileID& id, const std::string& sourceID) override;

private:
    template <typename Call>
    void post(Call&& call);

    // The proxy's owning reference, which the destructor uses to close the mailbox.
    std::shared_ptr<vdr::ActorMailbox> mailbox;
    // Used by post, which has to lock it first and so copes with a mailbox that has gone.
    std::weak_ptr<vdr::ActorMailbox> weakMailbox;
    // Copied into each message; not owned, and never null as it is taken from a reference.
    vdr::RendererObserver* observer;
};

}  // namespace QVeldra
