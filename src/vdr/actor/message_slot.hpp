#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vdr {

class ActorMessage;

// Owns one actor message, in place when it is small: a mailbox queues these,
// so that a typical message costs no allocation and travels to the receiving
// worker in the queue's own cache line. A larger message is held on the heap.
// Moving a slot moves the message it holds in place.
class MessageSlot {
public:
    // The room for a message in place: a member call with a few words of
    // arguments fits.
    static constexpr std::size_t kRoom = 48;

    MessageSlot() = default;
    explicit MessageSlot(std::unique_ptr<ActorMessage> message);
    MessageSlot(MessageSlot&& other) noexcept { takeFrom(other); }
    MessageSlot& operator=(MessageSlot&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    MessageSlot(const MessageSlot&) = delete;
    MessageSlot& operator=(const MessageSlot&) = delete;
    ~MessageSlot() { reset(); }

    template <typename Message, typename... Args>
    static MessageSlot make(Args&&... args) {
        MessageSlot slot;
        if constexpr (sizeof(Message) <= kRoom && alignof(Message) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<Message>) {
            slot.message_ = new (slot.room_) Message(std::forward<Args>(args)...);
            slot.move_ = &moveInPlace<Message>;
        } else {
            slot.message_ = std::make_unique<Message>(std::forward<Args>(args)...).release();
        }
        return slot;
    }

    explicit operator bool() const { return message_ != nullptr; }
    ActorMessage& operator*() const { return *message_; }

    // Destroys the message, if any.
    void reset() noexcept;

private:
    using Move = ActorMessage* (*)(ActorMessage* from, void* to) noexcept;

    template <typename Message>
    static ActorMessage* moveInPlace(ActorMessage* from, void* to) noexcept {
        auto* source = static_cast<Message*>(from);
        ActorMessage* moved = new (to) Message(std::move(*source));
        source->~Message();
        return moved;
    }

    void takeFrom(MessageSlot& other) noexcept {
        if (other.move_) {
            message_ = other.move_(other.message_, room_);
            move_ = other.move_;
        } else {
            message_ = other.message_;
        }
        other.message_ = nullptr;
        other.move_ = nullptr;
    }

    // Points into room_ when move_ is set, else to a message on the heap.
    ActorMessage* message_ = nullptr;
    Move move_ = nullptr;
    alignas(std::max_align_t) unsigned char room_[kRoom];
};

}  // namespace vdr
