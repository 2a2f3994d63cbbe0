#pragma once

#include <memory>
#include <utility>

namespace vdr {

// A shared handle to a value that never changes once shared. A change copies
// the value into a Mutable, edits it and publishes it as a new Immutable;
// holders of the old handle keep the old value. The count is atomic, so
// handles cross threads freely.
template <typename T>
class Mutable;

template <typename T>
class Immutable {
public:
    template <typename S>
    Immutable(Mutable<S>&& other) : ptr_(std::const_pointer_cast<const S>(std::move(other.ptr_))) {}
    template <typename S>
    Immutable(const Immutable<S>& other) : ptr_(other.ptr_) {}

    const T* get() const { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }
    const T& operator*() const { return *ptr_; }
    // For holders that keep plain shared pointers (render layers, property snapshots).
    const std::shared_ptr<const T>& shared() const { return ptr_; }

    friend bool operator==(const Immutable& a, const Immutable& b) { return a.ptr_ == b.ptr_; }

private:
    template <typename S>
    friend class Immutable;
    template <typename To, typename From>
    friend Immutable<To> staticImmutableCast(const Immutable<From>& from);
    explicit Immutable(std::shared_ptr<const T> ptr) : ptr_(std::move(ptr)) {}
    std::shared_ptr<const T> ptr_;
};

// The same value seen as its derived type; the caller knows it is one.
template <typename To, typename From>
Immutable<To> staticImmutableCast(const Immutable<From>& from) {
    return Immutable<To>(std::static_pointer_cast<const To>(from.ptr_));
}

template <typename T>
class Mutable {
public:
    // A mutable derived value seen through its base.
    template <typename S>
    Mutable(Mutable<S>&& other) : ptr_(std::move(other.ptr_)) {}

    T* get() { return ptr_.get(); }
    T* operator->() { return ptr_.get(); }
    T& operator*() { return *ptr_; }

private:
    explicit Mutable(std::shared_ptr<T> ptr) : ptr_(std::move(ptr)) {}
    template <typename S>
    friend class Immutable;
    template <typename S, typename... Args>
    friend Mutable<S> makeMutable(Args&&... args);

    template <typename S>
    friend class Mutable;
    std::shared_ptr<T> ptr_;
};

template <typename T, typename... Args>
Mutable<T> makeMutable(Args&&... args) {
    return Mutable<T>(std::make_shared<T>(std::forward<Args>(args)...));
}

}  // namespace vdr
