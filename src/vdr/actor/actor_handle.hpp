#pragma once

#include <vdr/actor/actor_message.hpp>
#include <vdr/actor/mailbox.hpp>

#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace vdr {

// How other threads reach an actor: its address and a weak reference to its
// mailbox. Sends through a handle whose mailbox is gone are dropped.
template <typename Object>
class ActorHandle {
public:
    ActorHandle() = default;
    ActorHandle(Object& object, std::weak_ptr<ActorMailbox> mailbox) : object_(&object), mailbox_(std::move(mailbox)) {}
    // A handle to a derived actor reaches it through one of its interfaces.
    template <typename Derived>
    requires(std::is_convertible_v<Derived*, Object*> && !std::is_same_v<Derived, Object>)
        ActorHandle(const ActorHandle<Derived>& other)
        : object_(other.object_), mailbox_(other.mailbox_) {}

    template <typename MemberFn, typename... Args>
    void invoke(MemberFn memberFn, Args&&... args) const {
        if (auto mailbox = mailbox_.lock()) {
            mailbox->push(makeInvokeMessage(*object_, memberFn, std::forward<Args>(args)...));
        }
    }

    // The future fails with "Actor has gone away" when the mailbox is gone,
    // and with a broken promise when the message is dropped unrun.
    template <typename MemberFn, typename... Args>
    auto ask(MemberFn memberFn, Args&&... args) const {
        using Result = std::decay_t<decltype((std::declval<Object&>().*memberFn)(std::forward<Args>(args)...))>;
        std::promise<Result> promise;
        auto future = promise.get_future();
        if (auto mailbox = mailbox_.lock()) {
            mailbox->push(makeAskMessage(std::move(promise), *object_, memberFn, std::forward<Args>(args)...));
        } else {
            promise.set_exception(std::make_exception_ptr(std::runtime_error("Actor has gone away")));
        }
        return future;
    }

private:
    template <typename>
    friend class ActorHandle;

    Object* object_ = nullptr;
    std::weak_ptr<ActorMailbox> mailbox_;
};

}  // namespace vdr
