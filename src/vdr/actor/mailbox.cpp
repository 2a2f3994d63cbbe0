#include <vdr/actor/mailbox.hpp>

#include <vdr/actor/actor_message.hpp>
#include <vdr/util/logging.hpp>

#include <new>

namespace vdr {

namespace {
// Leaves the busy state on every way out, exceptions included.
struct BusyScope {
    explicit BusyScope(std::atomic<std::int32_t>& state) : state(state) {}
    ~BusyScope() {
        std::int32_t busy = 1;
        state.compare_exchange_strong(busy, 0);
    }
    std::atomic<std::int32_t>& state;
};

// Blocks of receive tasks that a thread freed, for the receives it schedules
// next: a worker frees the task it ran and schedules the follow-up at once,
// so in steady state a receive costs no allocation. Trivially destructible,
// so that a task freed late in a thread's exit still finds it; the blocks go
// back to the heap when the thread ends (BlockCacheRelease).
struct BlockCache {
    static constexpr int kKept = 32;
    void* blocks[kKept];
    int count;
    bool released;
};
thread_local BlockCache blockCache{};

struct BlockCacheRelease {
    ~BlockCacheRelease() {
        while (blockCache.count > 0)
            ::operator delete(blockCache.blocks[--blockCache.count]);
        blockCache.released = true;
    }
};

// A task that receives for a mailbox it does not keep alive.
struct ReceiveTask {
    std::weak_ptr<ActorMailbox> mailbox;

    void operator()() const {
        if (auto held = mailbox.lock())
            held->receive();
    }

    static void* operator new(std::size_t size) {
        BlockCache& cache = blockCache;
        if (size == sizeof(ReceiveTask) && cache.count > 0)
            return cache.blocks[--cache.count];
        return ::operator new(size);
    }

    static void operator delete(void* block, std::size_t size) {
        BlockCache& cache = blockCache;
        if (size == sizeof(ReceiveTask) && !cache.released && cache.count < BlockCache::kKept) {
            if (cache.count == 0) {
                // Registers the release on the thread's first kept block.
                thread_local BlockCacheRelease release;
            }
            cache.blocks[cache.count++] = block;
            return;
        }
        ::operator delete(block);
    }
};
}  // namespace

ActorMailbox::ActorMailbox() = default;

ActorMailbox::ActorMailbox(Scheduler& scheduler) : scheduler_(scheduler.weakHandle()) {}

ActorMailbox::~ActorMailbox() = default;

bool ActorMailbox::enterBusy() {
    std::int32_t expected = 0;
    while (!state_.compare_exchange_strong(expected, 1)) {
        // Another pusher being busy is no reason to wait: the mutexes exclude.
        if (expected == 2)
            return false;
    }
    return true;
}

void ActorMailbox::open(const TaggedScheduler& scheduler) {
    tag_ = scheduler.tag;
    open(*scheduler.scheduler);
}

void ActorMailbox::open(Scheduler& scheduler) {
    std::lock_guard receiving(receivingMutex_);
    std::lock_guard pushing(pushingMutex_);
    if (closed_)
        return;
    scheduler_ = scheduler.weakHandle();
    bool waiting;
    {
        std::lock_guard queue(queueMutex_);
        waiting = !queue_.empty();
        // A receive owed to an earlier scheduler may never come.
        if (waiting)
            receiveOwed_ = true;
    }
    if (waiting && !scheduleReceive(std::nullopt))
        forgetReceive();
}

void ActorMailbox::forgetReceive() {
    std::lock_guard queue(queueMutex_);
    receiveOwed_ = false;
}

void ActorMailbox::push(std::unique_ptr<ActorMessage> message) {
    push(MessageSlot(std::move(message)));
}

void ActorMailbox::push(MessageSlot message) {
    if (!enterBusy())
        return;
    BusyScope busy(state_);
    std::lock_guard pushing(pushingMutex_);
    if (closed_) {
        state_ = 2;
        return;
    }
    bool owed;
    {
        std::lock_guard queue(queueMutex_);
        queue_.push_back(std::move(message));
        owed = !receiveOwed_;
        receiveOwed_ = true;
    }
    // Without a scheduler the message waits for open, which schedules anew.
    if (owed && !scheduleReceive(tag_))
        forgetReceive();
}

void ActorMailbox::markClosed() {
    state_.exchange(2);
}

void ActorMailbox::close() {
    markClosed();
    std::lock_guard receiving(receivingMutex_);
    std::lock_guard pushing(pushingMutex_);
    scheduler_ = {};
    closed_ = true;
}

bool ActorMailbox::scheduleReceive(std::optional<std::uint64_t> tag) {
    auto scheduler = scheduler_.lock();
    if (!scheduler)
        return false;
    std::weak_ptr<ActorMailbox> self = weak_from_this();
    if (self.expired())
        throw std::bad_weak_ptr();
    Scheduler::Task task = ReceiveTask{std::move(self)};
    if (tag) {
        scheduler->schedule(*tag, std::move(task));
    } else {
        scheduler->schedule(std::move(task));
    }
    return true;
}

void ActorMailbox::receive() {
    if (!enterBusy())
        return;
    BusyScope busy(state_);
    std::lock_guard receiving(receivingMutex_);
    // A close may have begun while this receive waited for the one before it.
    if (closed_ || state_ == 2) {
        state_ = 2;
        return;
    }
    MessageSlot message;
    bool remaining;
    {
        std::lock_guard queue(queueMutex_);
        if (queue_.empty()) {
            receiveOwed_ = false;
            return;
        }
        message = queue_.take_front();
        remaining = !queue_.empty();
    }
    runLoggingExceptions(*message, "an actor message");
    if (!remaining) {
        // Pushes made while the message ran left their receive to this one.
        std::lock_guard queue(queueMutex_);
        remaining = !queue_.empty();
        receiveOwed_ = remaining;
    }
    if (remaining && !scheduleReceive(std::nullopt))
        forgetReceive();
    message.reset();
}

std::shared_ptr<ActorMailbox> makeActorMailbox() {
    return std::make_shared<ActorMailbox>();
}

std::shared_ptr<ActorMailbox> makeActorMailbox(Scheduler& scheduler) {
    return std::make_shared<ActorMailbox>(scheduler);
}

}  // namespace vdr
