#pragma once

#include <exception>
#include <utility>
#include <variant>

namespace vdr {

// A value or the exception that prevented it, for operations that must not
// throw across their boundary but still report why they failed.
template <typename T>
class Expected {
public:
    Expected(T value) : state(std::move(value)) {}
    Expected(std::exception_ptr error) : state(std::move(error)) {}

    explicit operator bool() const { return state.index() == 0; }
    bool hasValue() const { return state.index() == 0; }

    T& value() { return std::get<0>(state); }
    const T& value() const { return std::get<0>(state); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Null while a value is held.
    std::exception_ptr error() const { return state.index() == 1 ? std::get<1>(state) : nullptr; }

private:
    std::variant<T, std::exception_ptr> state;
};

}  // namespace vdr
