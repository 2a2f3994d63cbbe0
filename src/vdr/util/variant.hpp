/*
 * Wraps std::variant in a tagged union with typed access, boxed recursive alternatives and a
 * destructor that can skip the variant's own dispatch. variant inherits its storage from
 * variant_base, whose form depends on whether all alternatives are trivially destructible. Typed
 * access maps the requested type to the stored one through stored_type, then unwrapValue removes a
 * box, so callers name the payload type; visiting unwraps in the same way. heldTrivially can be
 * asked of a nested variant too, which lets the destructor check reach through the nesting.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace ostrel::util {

// Thrown by typed access to an alternative that a union does not hold.
class bad_variant_access : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Heap box for a recursive alternative: the union keeps a fixed size and the
// payload is deep-copied with the value.
template <typename T>
class recursive_wrapper {
public:
    recursive_wrapper() : ptr_(std::make_unique<T>()) {}
    recursive_wrapper(const T& value) : ptr_(std::make_unique<T>(value)) {}
    recursive_wrapper(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}
    recursive_wrapper(const recursive_wrapper& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    // A moved-from wrapper keeps a valid empty payload so the source stays usable.
    recursive_wrapper(recursive_wrapper&& other) noexcept : ptr_(std::move(other.ptr_)) {}
    recursive_wrapper& operator=(const recursive_wrapper& other) {
        if (this != &other)
            *ptr_ref() = *other.ptr_;
        return *this;
    }
    // Swapping needs no allocation, which keeps this noexcept, and the source ends up with the
    // target's old payload.
    recursive_wrapper& operator=(recursive_wrapper&& other) noexcept {
        ptr_.swap(other.ptr_);
        return *this;
    }
    ~recursive_wrapper() = default;

    T& get() { return *ptr_ref(); }
    // The const_cast lets a const read refill a box that was emptied by a move, so this call can
    // allocate.
    const T& get() const { return *const_cast<recursive_wrapper*>(this)->ptr_ref(); }

    friend bool operator==(const recursive_wrapper& a, const recursive_wrapper& b) { return a.get() == b.get(); }

private:
    // The move constructor leaves a null pointer behind; the replacement payload is created here,
    // on the first access through get(), as a default-constructed T.
    std::unique_ptr<T>& ptr_ref() {
        if (!ptr_)
            ptr_ = std::make_unique<T>();
        return ptr_;
    }
    std::unique_ptr<T> ptr_;
};

namespace detail {

// True when T itself is listed. With the alternatives int and recursive_wrapper<Node> it holds for
// int but not for Node, so stored_type then selects the box.
template <typename T, typename... Ts>
inline constexpr bool contains_v = (std::is_same_v<T, Ts> || ...);

// The stored type for a requested type: T itself, or its heap box.
template <typename T, typename... Ts>
struct stored_type {
    using type = std::conditional_t<contains_v<T, Ts...>, T, recursive_wrapper<T>>;
};

template <typename T>
struct unwrap {
    using type = T;
};
template <typename T>
struct unwrap<recursive_wrapper<T>> {
    using type = T;
};

// The test wraps the unwrapped type again and compares: int becomes recursive_wrapper<int>, which
// differs, so the value passes through, while recursive_wrapper<Node> becomes itself and yields
// its payload. Both branches return a reference, which getIf needs to take an address inside the
// union or box.
template <typename T>
decltype(auto) unwrapValue(T&& value) {
    if constexpr (std::is_same_v<std::decay_t<T>, recursive_wrapper<typename unwrap<std::decay_t<T>>::type>>) {
        return (std::forward<T>(value).get());
    } else {
        return std::forward<T>(value);
    }
}

// Types that can tell whether the value they hold needs its destructor run.
template <typename T, typename = void>
struct tells_trivial_hold : std::false_type {};
// Detection needs heldTrivially to be public, which is why variant exposes the protected base
// function again.
template <typename T>
struct tells_trivial_hold<T, std::void_t<decltype(std::declval<const T&>().heldTrivially())>> : std::true_type {};

// Inherits every callable's operator(), so ordinary overload resolution picks the one that fits
// the argument.
template <typename... Fs>
struct overloaded : Fs... {
    using Fs::operator()...;
};
template <typename... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

// Tag that keeps the forwarding constructors of the holder from competing with copy and move
// construction.
struct in_storage_t {};

// Holds the std::variant. With trivially destructible alternatives only, the
// holder is trivially destructible itself; otherwise the value sits in a
// union so that values needing no destructor skip the dispatch on the index.
template <bool Trivial, typename... Types>
class variant_base {
protected:
    using storage_type = std::variant<Types...>;
    template <typename... Args>
    explicit variant_base(in_storage_t, Args&&... args) : storage_(std::forward<Args>(args)...) {}

    bool heldTrivially() const noexcept { return true; }

    storage_type storage_;
};

template <typename... Types>
class variant_base<false, Types...> {
protected:
    using storage_type = std::variant<Types...>;
    template <typename... Args>
    explicit variant_base(in_storage_t, Args&&... args) : storage_(std::forward<Args>(args)...) {}
    // variant copies by building a new storage_ from the other's through the tagged constructor,
    // so the holder itself is never copied.
    variant_base(const variant_base&) = delete;
    variant_base& operator=(const variant_base&) = delete;
    // A union member is not destroyed automatically, so it is done by hand here. For the
    // alternatives int and std::string, a held int ends without any call and a held string runs
    // the destructor.
    ~variant_base() {
        if (!heldTrivially())
            storage_.~storage_type();
    }

    bool heldTrivially() const noexcept {
        // A valueless variant reports an index of the largest size_t. The range check then
        // prevents an oversized shift, no nested index matches, and the result is false.
        const std::size_t index = storage_.index();
        if (index < sizeof...(Types) && ((trivialMask >> index) & 1u))
            return true;
        return nestedTrivially(index, std::index_sequence_for<Types...>());
    }

    union {
        storage_type storage_;
    };

private:
    // Bit i is set when alternative i is trivially destructible: int, std::string, double gives
    // binary 101.
    static constexpr std::uint64_t trivialMask = [] {
        std::uint64_t mask = 0;
        std::size_t i = 0;
        ((mask |= std::uint64_t(std::is_trivially_destructible_v<Types>) << i++), ...);
        return mask;
    }();

    // Turns the run-time index into a compile-time one by trying each I; the fold stops at the
    // first match that answers true.
    template <std::size_t... I>
    bool nestedTrivially(std::size_t index, std::index_sequence<I...>) const noexcept {
        return ((index == I && nestedTriviallyAt<I>()) || ...);
    }
    template <std::size_t I>
    bool nestedTriviallyAt() const noexcept {
        using T = std::variant_alternative_t<I, storage_type>;
        // An inner variant of bool and std::string that holds a bool answers true, so the outer
        // one skips its destructor as well. A recursive_wrapper has no such function and gives
        // false, since its heap payload must be freed.
        if constexpr (tells_trivial_hold<T>::value) {
            return std::get_if<I>(&storage_)->heldTrivially();
        } else {
            return false;
        }
    }
};

}  // namespace detail

// Tagged union with the alternatives in declared order; a default-constructed
// value holds the first alternative. Equality requires the same alternative.
template <typename... Types>
class variant : public detail::variant_base<(std::is_trivially_destructible_v<Types> && ...), Types...> {
    static_assert(sizeof...(Types) <= 64, "one bit per alternative");
    using base = detail::variant_base<(std::is_trivially_destructible_v<Types> && ...), Types...>;
    using base::storage_;

public:
    using storage_type = std::variant<Types...>;

    variant() noexcept(std::is_nothrow_default_constructible_v<storage_type>) : base(detail::in_storage_t{}) {}
    variant(const variant& other) noexcept(
        std::is_nothrow_copy_constructible_v<storage_type>) requires std::is_copy_constructible_v<storage_type>
        : base(detail::in_storage_t{}, other.storage_) {}
    variant(variant&& other) noexcept(
        std::is_nothrow_move_constructible_v<storage_type>) requires std::is_move_constructible_v<storage_type>
        : base(detail::in_storage_t{}, std::move(other.storage_)) {}
    variant& operator=(const variant& other) noexcept(
        std::is_nothrow_copy_assignable_v<storage_type>) requires std::is_copy_assignable_v<storage_type> {
        storage_ = other.storage_;
        return *this;
    }
    variant& operator=(variant&& other) noexcept(
        std::is_nothrow_move_assignable_v<storage_type>) requires std::is_move_assignable_v<storage_type> {
        storage_ = std::move(other.storage_);
        return *this;
    }

    // Excluding variant and types derived from it leaves copies and moves to the constructors
    // above. A payload of a boxed alternative is accepted because recursive_wrapper converts from
    // it.
    template <typename T, typename = std::enable_if_t<!std::is_base_of_v<variant, std::decay_t<T>> &&
                                                      std::is_constructible_v<storage_type, T&&>>>
    variant(T&& value) : base(detail::in_storage_t{}, std::forward<T>(value)) {}

    // Whether the held value needs no destructor run.
    bool heldTrivially() const noexcept { return base::heldTrivially(); }

    // T must be listed exactly once, bare or boxed; otherwise the call does not compile.
    template <typename T>
    bool is() const {
        using S = typename detail::stored_type<T, Types...>::type;
        return std::holds_alternative<S>(storage_);
    }

    template <typename T>
    T& get() {
        using S = typename detail::stored_type<T, Types...>::type;
        if (auto* p = std::get_if<S>(&storage_))
            return detail::unwrapValue(*p);
        throw bad_variant_access("in get<T>()");
    }
    template <typename T>
    const T& get() const {
        using S = typename detail::stored_type<T, Types...>::type;
        if (auto* p = std::get_if<S>(&storage_))
            return detail::unwrapValue(*p);
        throw bad_variant_access("in get<T>()");
    }

    // Gives null when another alternative is held. The pointer reaches into the union or the box,
    // so it must not be used after the variant changes alternative or is destroyed.
    template <typename T>
    T* getIf() {
        using S = typename detail::stored_type<T, Types...>::type;
        auto* p = std::get_if<S>(&storage_);
        return p ? &detail::unwrapValue(*p) : nullptr;
    }
    template <typename T>
    const T* getIf() const {
        using S = typename detail::stored_type<T, Types...>::type;
        auto* p = std::get_if<S>(&storage_);
        return p ? &detail::unwrapValue(*p) : nullptr;
    }

    // Index of the held alternative in declared order (0-based).
    std::size_t which() const { return storage_.index(); }

    // Calls the visitor with the unboxed payload.
    template <typename Visitor>
    decltype(auto) visit(Visitor&& visitor) const {
        // The visitor must return the same type for each alternative. On a valueless variant
        // std::visit throws std::bad_variant_access, which is not the class declared above.
        return std::visit([&](const auto& v) -> decltype(auto) { return visitor(detail::unwrapValue(v)); }, storage_);
    }
    template <typename Visitor>
    decltype(auto) visit(Visitor&& visitor) {
        // The visitor receives mutable references, so it can change the held value in place.
        return std::visit([&](auto& v) -> decltype(auto) { return visitor(detail::unwrapValue(v)); }, storage_);
    }

    // The callables together must accept each alternative's payload; a generic lambda can take
    // whatever the others leave.
    template <typename... Fs>
    decltype(auto) match(Fs&&... fs) const {
        return visit(detail::overloaded{std::forward<Fs>(fs)...});
    }
    template <typename... Fs>
    decltype(auto) match(Fs&&... fs) {
        return visit(detail::overloaded{std::forward<Fs>(fs)...});
    }

    // Boxes are still visible here, unlike through get, getIf and visit.
    const storage_type& storage() const { return storage_; }

    // Boxed alternatives compare by payload, through recursive_wrapper's own operator.
    friend bool operator==(const variant& a, const variant& b) { return a.storage_ == b.storage_; }
};

}  // namespace ostrel::util
