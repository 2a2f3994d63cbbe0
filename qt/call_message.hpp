#pragma once

#include <vdr/actor/actor_message.hpp>

#include <memory>
#include <type_traits>
#include <utility>

namespace QVeldra {

// A mailbox message that runs one callable on the receiving thread.
template <typename Call>
class CallMessage final : public vdr::ActorMessage {
public:
    explicit CallMessage(Call call_) : call(std::move(call_)) {}
    void operator()() override { call(); }

private:
    Call call;
};

template <typename Call>
std::unique_ptr<vdr::ActorMessage> makeCallMessage(Call&& call) {
    return std::make_unique<CallMessage<std::decay_t<Call>>>(std::forward<Call>(call));
}

}  // namespace QVeldra
