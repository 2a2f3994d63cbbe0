#include <vdr/actor/message_slot.hpp>

#include <vdr/actor/actor_message.hpp>

namespace vdr {

MessageSlot::MessageSlot(std::unique_ptr<ActorMessage> message) : message_(message.release()) {}

void MessageSlot::reset() noexcept {
    if (!message_)
        return;
    if (move_) {
        message_->~ActorMessage();
    } else {
        // Owned through the slot since it left its unique_ptr.
        std::unique_ptr<ActorMessage> owned(message_);
    }
    message_ = nullptr;
    move_ = nullptr;
}

}  // namespace vdr
