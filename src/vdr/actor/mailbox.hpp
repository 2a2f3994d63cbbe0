#pragma once

#include <vdr/actor/message_slot.hpp>
#include <vdr/actor/recursive_spinning_mutex.hpp>
#include <vdr/actor/ring_queue.hpp>
#include <vdr/actor/scheduler.hpp>
#include <vdr/actor/spinning_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vdr {

// A share of a scheduler: workers open their mailboxes with it so that their
// receives run under the owner's tag.
struct TaggedScheduler {
    std::uint64_t tag = 0;
    std::shared_ptr<Scheduler> scheduler;
};

// The message queue of one actor. Messages run one at a time, in push order,
// on the scheduler the mailbox was opened with; after close nothing runs, and
// close waits for a message running on another thread. Push from any thread.
// Always owned by a shared pointer (makeActorMailbox).
class ActorMailbox : public std::enable_shared_from_this<ActorMailbox> {
public:
    ActorMailbox();
    explicit ActorMailbox(Scheduler& scheduler);
    ~ActorMailbox();
    ActorMailbox(const ActorMailbox&) = delete;
    ActorMailbox& operator=(const ActorMailbox&) = delete;

    // Binds the mailbox; messages already waiting get a receive scheduled.
    void open(Scheduler& scheduler);
    void open(const TaggedScheduler& scheduler);

    // Drops the message when the mailbox is closed.
    void push(std::unique_ptr<ActorMessage> message);
    // The same for a message built in place (makeInvokeMessage).
    void push(MessageSlot message);

    // Makes pushes and receives stop at once, ahead of the full close.
    void markClosed();
    // May be called from a message of this mailbox.
    void close();

    // False when no scheduler took the receive (none bound, or it is gone).
    bool scheduleReceive(std::optional<std::uint64_t> tag);
    void receive();

private:
    bool enterBusy();
    void leaveBusy();
    void forgetReceive();

    std::uint64_t tag_ = 0;
    WeakHandle<Scheduler> scheduler_;

    // What every push and receive touches, in one cache line of its own: a
    // mailbox's receives run on whichever worker comes, and each line the
    // mailbox spreads over is one more to fetch from the worker before.
    alignas(64) RecursiveSpinningMutex receivingMutex_;
    SpinningMutex pushingMutex_;
    // 0 idle, 1 a push or receive in progress, 2 closed.
    std::atomic<std::int32_t> state_{0};
    SpinningMutex queueMutex_;
    bool closed_ = false;
    // Under queueMutex_: a receive is scheduled or running. It stays set
    // until a receive that ran finds the queue empty, so that a push while
    // the last message runs leaves the next receive to that one.
    bool receiveOwed_ = false;
    RingQueue<MessageSlot> queue_;
};

std::shared_ptr<ActorMailbox> makeActorMailbox();
std::shared_ptr<ActorMailbox> makeActorMailbox(Scheduler& scheduler);

}  // namespace vdr
