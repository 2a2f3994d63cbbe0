/*
 * Turns renderer callbacks into messages, so that they run where the mailbox's scheduler processes
 * them and not inside the renderer's call. Every override captures the observer pointer and copies
 * of its arguments in a lambda, and post wraps that lambda and pushes it into the mailbox. The
 * renderer does not wait for the observer, and nothing comes back to it except through callbacks
 * such as done. Destruction closes the mailbox.
 */
#include "renderer_observer_proxy.hpp"

#include "call_message.hpp"

#include <vdr/actor/mailbox.hpp>

#include <utility>

namespace QVeldra {

// The observer is not owned and must outlive the messages that may still run. weakMailbox is built
// from mailbox, which works because mailbox is declared first.
RendererObserverProxy::RendererObserverProxy(vdr::Scheduler& scheduler, vdr::RendererObserver& observer_)
    : mailbox(vdr::makeActorMailbox(scheduler)), weakMailbox(mailbox), observer(&observer_) {}

RendererObserverProxy::~RendererObserverProxy() {
    // Releasing the shared pointer would not be enough: another holder, such as the locked copy in
    // post, could keep the mailbox alive and open.
    mailbox->close();
}

// Defined in this source file, which is enough because the method is private and its callers are
// all below.
template <typename Call>
void RendererObserverProxy::post(Call&& call) {
    // The lock keeps the mailbox alive during the push. If it has already gone, the call is
    // dropped silently.
    if (auto target = weakMailbox.lock()) {
        target->push(makeCallMessage(std::forward<Call>(call)));
    }
}

void RendererObserverProxy::onInvalidate() {
    // Captures the observer pointer and not this, so a message being run does not reach back into
    // the proxy.
    post([o = observer] { o->onInvalidate(); });
}

void RendererObserverProxy::onResourceError(std::exception_ptr error) {
    // Copying the exception_ptr keeps the exception object alive until the message has run or been
    // discarded.
    post([o = observer, error] { o->onResourceError(error); });
}

void RendererObserverProxy::onWillStartRenderingMap() {
    post([o = observer] { o->onWillStartRenderingMap(); });
}

void RendererObserverProxy::onWillStartRenderingFrame() {
    post([o = observer] { o->onWillStartRenderingFrame(); });
}

void RendererObserverProxy::onDidFinishRenderingFrame(vdr::RenderMode mode, bool needsRepaint, bool placementChanged) {
    post([o = observer, mode, needsRepaint, placementChanged] {
        o->onDidFinishRenderingFrame(mode, needsRepaint, placementChanged);
    });
}

void RendererObserverProxy::onDidFinishRenderingFrame(vdr::RenderMode mode, bool needsRepaint, bool placementChanged,
                                                      double encodingTime, double renderingTime) {
    // The argument count selects the matching overload on the observer, so the timings are not
    // lost on the way.
    post([o = observer, mode, needsRepaint, placementChanged, encodingTime, renderingTime] {
        o->onDidFinishRenderingFrame(mode, needsRepaint, placementChanged, encodingTime, renderingTime);
    });
}

void RendererObserverProxy::onDidFinishRenderingFrame(vdr::RenderMode mode, bool needsRepaint, bool placementChanged,
                                                      const vdr::gfx::RenderStatistics& statistics) {
    // The statistics are captured by value, since the reference may no longer be valid when the
    // message runs.
    post([o = observer, mode, needsRepaint, placementChanged, statistics] {
        o->onDidFinishRenderingFrame(mode, needsRepaint, placementChanged, statistics);
    });
}

void RendererObserverProxy::onDidFinishRenderingMap() {
    post([o = observer] { o->onDidFinishRenderingMap(); });
}

void RendererObserverProxy::onStyleImageMissing(const std::string& id, const std::function<void()>& done) {
    // Both arguments are copied because the call returns at once. done is therefore invoked later,
    // if at all, and the renderer must not count on it having run when this returns.
    post([o = observer, id, done] { o->onStyleImageMissing(id, done); });
}

void RendererObserverProxy::onRemoveUnusedStyleImages(const std::vector<std::string>& ids) {
    post([o = observer, ids] { o->onRemoveUnusedStyleImages(ids); });
}

void RendererObserverProxy::onPreCompileShader(int shaderID, int backendType, const std::string& defines) {
    post([o = observer, shaderID, backendType, defines] { o->onPreCompileShader(shaderID, backendType, defines); });
}

void RendererObserverProxy::onPostCompileShader(int shaderID, int backendType, const std::string& defines) {
    // defines is copied into the message as a string of its own; a captured reference could dangle
    // by then.
    post([o = observer, shaderID, backendType, defines] { o->onPostCompileShader(shaderID, backendType, defines); });
}

void RendererObserverProxy::onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) {
    post([o = observer, shaderID, backendType, defines] { o->onShaderCompileFailed(shaderID, backendType, defines); });
}

void RendererObserverProxy::onGlyphsLoaded(const vdr::FontStack& fontStack, const vdr::GlyphIdRange& range) {
    post([o = observer, fontStack, range] { o->onGlyphsLoaded(fontStack, range); });
}

void RendererObserverProxy::onGlyphsError(const vdr::FontStack& fontStack, const vdr::GlyphIdRange& range,
                                          std::exception_ptr error) {
    // The font stack, range and error travel together in one message, so the observer sees them as
    // a consistent set.
    post([o = observer, fontStack, range, error] { o->onGlyphsError(fontStack, range, error); });
}

void RendererObserverProxy::onGlyphsRequested(const vdr::FontStack& fontStack, const vdr::GlyphIdRange& range) {
    post([o = observer, fontStack, range] { o->onGlyphsRequested(fontStack, range); });
}

void RendererObserverProxy::onTileAction(vdr::TileAction action, const vdr::OverscaledTileID& id,
                                         const std::string& sourceID) {
    post([o = observer, action, id, sourceID] { o->onTileAction(action, id, sourceID); });
}

}  // namespace QVeldra
