#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace vdr {

// Reader count shared between a factory and its handles: 0 or more live
// locks, or -1 once the owner invalidated it.
using WeakHandleCount = std::atomic<std::int32_t>;

template <typename T>
class WeakHandle;

// A lock taken through a WeakHandle; while it exists the owner cannot finish
// its invalidation. Empty when the owner is gone. It holds the reader count by
// address: the factory keeps the count until it swapped 0 for -1, which it
// cannot do while this lock is counted, so no reference count is touched.
template <typename T>
class WeakHandleLock {
public:
    WeakHandleLock() = default;
    WeakHandleLock(WeakHandleLock&& other) noexcept
        : count_(std::exchange(other.count_, nullptr)), owner_(other.owner_) {}
    WeakHandleLock& operator=(WeakHandleLock&& other) noexcept {
        if (this != &other) {
            release();
            count_ = std::exchange(other.count_, nullptr);
            owner_ = other.owner_;
        }
        return *this;
    }
    WeakHandleLock(const WeakHandleLock&) = delete;
    WeakHandleLock& operator=(const WeakHandleLock&) = delete;
    ~WeakHandleLock() { release(); }

    explicit operator bool() const { return count_ != nullptr; }
    T* get() const { return count_ ? owner_ : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

private:
    friend class WeakHandle<T>;
    WeakHandleLock(WeakHandleCount* count, T* owner) : count_(count), owner_(owner) {}

    void release() {
        if (!count_)
            return;
        std::int32_t seen = count_->load();
        while (seen != -1 && !count_->compare_exchange_weak(seen, seen - 1)) {
        }
        count_ = nullptr;
    }

    WeakHandleCount* count_ = nullptr;
    T* owner_ = nullptr;
};

// A non-owning reference that finds out, without locks, whether its owner is
// still there. Copyable; may be used from any thread. It shares the reader
// count (a few bytes, never the owner), so that a lock is one swap on it.
template <typename T>
class WeakHandle {
public:
    WeakHandle() = default;
    WeakHandle(std::shared_ptr<WeakHandleCount> count, T* owner) : count_(std::move(count)), owner_(owner) {}

    WeakHandleLock<T> lock() const {
        if (!count_)
            return {};
        std::int32_t seen = count_->load();
        while (true) {
            if (seen == -1)
                return {};
            if (count_->compare_exchange_weak(seen, seen + 1))
                break;
        }
        return WeakHandleLock<T>(count_.get(), owner_);
    }

    bool expired() const { return !count_ || count_->load() == -1; }

    // Takes no reader reference: use only under a lock, or where the owner
    // cannot be destroyed concurrently.
    T* get() const { return expired() ? nullptr : owner_; }

private:
    std::shared_ptr<WeakHandleCount> count_;
    T* owner_ = nullptr;
};

// Member of every object that hands out weak handles. Its destruction waits,
// spinning, until no lock is held, and then no lock can be taken any more.
// The owner must never be destroyed on a thread that holds one of its locks.
template <typename T>
class WeakHandleFactory {
public:
    explicit WeakHandleFactory(T* owner) : count_(std::make_shared<WeakHandleCount>(0)), owner_(owner) {}
    WeakHandleFactory(const WeakHandleFactory&) = delete;
    WeakHandleFactory& operator=(const WeakHandleFactory&) = delete;
    ~WeakHandleFactory() { invalidate(); }

    WeakHandle<T> weakHandle() const { return WeakHandle<T>(count_, owner_); }

    // Called at the start of an owner's destruction; idempotent.
    void invalidate() {
        if (!count_)
            return;
        std::int32_t expected = 0;
        while (!count_->compare_exchange_weak(expected, -1)) {
            if (expected == -1)
                break;
            expected = 0;
        }
        count_.reset();
    }

private:
    std::shared_ptr<WeakHandleCount> count_;
    T* owner_;
};

}  // namespace vdr
