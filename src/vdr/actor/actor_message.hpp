#pragma once

#include <vdr/actor/message_slot.hpp>

#include <future>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vdr {

// One message to an actor; owned by the sender, then the queue, then the
// receiving thread, and destroyed after it ran or when it is dropped.
class ActorMessage {
public:
    virtual ~ActorMessage() = default;
    virtual void operator()() = 0;

protected:
    ActorMessage() = default;
    // A mailbox moves a small message along its queue in place.
    ActorMessage(ActorMessage&&) = default;
};

// Calls a member function with arguments stored at send time.
template <typename Object, typename MemberFn, typename... Args>
class InvokeMessage final : public ActorMessage {
public:
    InvokeMessage(Object& object, MemberFn memberFn, Args&&... args)
        : object_(object), memberFn_(memberFn), args_(std::forward<Args>(args)...) {}

    void operator()() override {
        std::apply([this](auto&... args) { (object_.*memberFn_)(std::move(args)...); }, args_);
    }

private:
    Object& object_;
    MemberFn memberFn_;
    std::tuple<std::decay_t<Args>...> args_;
};

// Calls a member function and hands its result, or its exception, to a future.
// Dropped unrun, it destroys the promise: the future reports a broken promise.
template <typename Result, typename Object, typename MemberFn, typename... Args>
class AskMessage final : public ActorMessage {
public:
    AskMessage(std::promise<Result> promise, Object& object, MemberFn memberFn, Args&&... args)
        : promise_(std::move(promise)), object_(object), memberFn_(memberFn), args_(std::forward<Args>(args)...) {}

    void operator()() override {
        try {
            if constexpr (std::is_void_v<Result>) {
                std::apply([this](auto&... args) { (object_.*memberFn_)(std::move(args)...); }, args_);
                promise_.set_value();
            } else {
                promise_.set_value(
                    std::apply([this](auto&... args) { return (object_.*memberFn_)(std::move(args)...); }, args_));
            }
        } catch (...) {
            promise_.set_exception(std::current_exception());
        }
    }

private:
    std::promise<Result> promise_;
    Object& object_;
    MemberFn memberFn_;
    std::tuple<std::decay_t<Args>...> args_;
};

template <typename Object, typename MemberFn, typename... Args>
MessageSlot makeInvokeMessage(Object& object, MemberFn memberFn, Args&&... args) {
    return MessageSlot::make<InvokeMessage<Object, MemberFn, Args...>>(object, memberFn, std::forward<Args>(args)...);
}

template <typename Result, typename Object, typename MemberFn, typename... Args>
MessageSlot makeAskMessage(std::promise<Result> promise, Object& object, MemberFn memberFn, Args&&... args) {
    return MessageSlot::make<AskMessage<Result, Object, MemberFn, Args...>>(std::move(promise), object, memberFn,
                                                                            std::forward<Args>(args)...);
}

}  // namespace vdr
