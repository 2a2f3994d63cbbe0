#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace vdr {

// A first-in-first-out queue in one circular block that doubles when full.
// Unlike a deque it allocates nothing while its length stays within what it
// held before, which matters under a mutex that many threads wait for. A long
// queue gives its block back once it is empty again.
template <typename T>
class RingQueue {
public:
    RingQueue() = default;
    RingQueue(const RingQueue&) = delete;
    RingQueue& operator=(const RingQueue&) = delete;

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    void push_back(T&& value) {
        if (size_ == capacity_)
            grow();
        slots_[(head_ + size_) & (capacity_ - 1)] = std::move(value);
        ++size_;
    }

    // The oldest element, left in place. Only on a queue that is not empty.
    T& front() { return slots_[head_]; }

    // The oldest element, moved out. Only on a queue that is not empty.
    T take_front() {
        T value = std::move(slots_[head_]);
        slots_[head_] = T();
        head_ = (head_ + 1) & (capacity_ - 1);
        if (--size_ == 0) {
            head_ = 0;
            if (capacity_ > kKeptCapacity) {
                slots_.reset();
                capacity_ = 0;
            }
        }
        return value;
    }

    void swap(RingQueue& other) noexcept {
        std::swap(slots_, other.slots_);
        std::swap(head_, other.head_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    static constexpr std::size_t kKeptCapacity = 1024;

    void grow() {
        const std::size_t capacity = capacity_ ? capacity_ * 2 : 16;
        auto slots = std::make_unique<T[]>(capacity);
        for (std::size_t i = 0; i < size_; ++i)
            slots[i] = std::move(slots_[(head_ + i) & (capacity_ - 1)]);
        slots_ = std::move(slots);
        capacity_ = capacity;
        head_ = 0;
    }

    std::unique_ptr<T[]> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vdr
