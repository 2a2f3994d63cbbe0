/*
 * Describes the static type of an expression as a kind, with an item type and an optional length
 * added for arrays. The two types are recursive: ExpressionType owns an ArrayType through a
 * pointer, and ArrayType holds an ExpressionType by value, so arrays can nest to any depth.
 * Namespace type offers ready constants for the simple kinds and a builder for arrays.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vdr::style {

// ExpressionType can only point to this; holding it by value would make each type contain the
// other.
struct ArrayType;

// The static type of an expression result. The array alternative owns its
// ArrayType exclusively; copies are deep, so types are plain values.
class ExpressionType {
public:
    enum class Kind : std::uint8_t {
        Null,
        Number,
        Boolean,
        String,
        Color,
        Padding,
        VariableAnchorOffsetCollection,
        Object,
        Value,
        Array,
        Collator,
        Formatted,
        Error,
        ResolvedImage,
    };

    ExpressionType() = default;
    // Kind::Array here means array<value>; use the ArrayType form for others.
    constexpr ExpressionType(Kind kind) : kind_(kind) {}
    ExpressionType(const ArrayType& array);
    ExpressionType(const ExpressionType& other);
    ExpressionType(ExpressionType&& other) noexcept;
    ExpressionType& operator=(const ExpressionType& other);
    ExpressionType& operator=(ExpressionType&& other) noexcept;
    ~ExpressionType();

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }
    bool isArray() const { return kind_ == Kind::Array; }
    // Only valid for the array alternative.
    const ArrayType& array() const;

    friend bool operator==(const ExpressionType& a, const ExpressionType& b);

private:
    Kind kind_ = Kind::Null;
    // Null for kinds other than Array, and also for an array made from the kind alone, which
    // array() covers.
    std::unique_ptr<ArrayType> array_;
};

struct ArrayType {
    ArrayType(ExpressionType item, std::optional<std::uint32_t> length = std::nullopt)
        : itemType(std::move(item)), N(length) {}
    // Declaring the copy operations suppresses the implicit moves, so moving an ArrayType clones
    // its item type as well.
    ArrayType(const ArrayType&) = default;
    ArrayType& operator=(const ArrayType&) = default;

    ExpressionType itemType;
    // Empty when the length is not fixed. Zero is a real length and differs from empty.
    std::optional<std::uint32_t> N;

    // This is exact equality, not a subtype test: array<number, 2> differs from array<number>.
    friend bool operator==(const ArrayType& a, const ArrayType& b) { return a.itemType == b.itemType && a.N == b.N; }
};

std::string toString(const ExpressionType& type);

namespace type {
// The constexpr kind constructor lets these be initialised before any dynamic initialisation, so
// static objects elsewhere can use them in their constructors.
inline const ExpressionType Null{ExpressionType::Kind::Null};
inline const ExpressionType Number{ExpressionType::Kind::Number};
inline const ExpressionType Boolean{ExpressionType::Kind::Boolean};
inline const ExpressionType String{ExpressionType::Kind::String};
inline const ExpressionType Color{ExpressionType::Kind::Color};
inline const ExpressionType Padding{ExpressionType::Kind::Padding};
inline const ExpressionType VariableAnchorOffsetCollection{ExpressionType::Kind::VariableAnchorOffsetCollection};
inline const ExpressionType Object{ExpressionType::Kind::Object};
inline const ExpressionType Value{ExpressionType::Kind::Value};
inline const ExpressionType Collator{ExpressionType::Kind::Collator};
inline const ExpressionType Formatted{ExpressionType::Kind::Formatted};
inline const ExpressionType Error{ExpressionType::Kind::Error};
inline const ExpressionType ResolvedImage{ExpressionType::Kind::ResolvedImage};

// type::Array(type::Number, 2) prints as "array<number, 2>"; without the second argument the
// length stays open.
inline ExpressionType Array(ExpressionType item, std::optional<std::uint32_t> length = std::nullopt) {
    return ExpressionType(ArrayType(std::move(item), length));
}
}  // namespace type

}  // namespace vdr::style
