/*
 * Copies, moves, compares and prints expression types. An array type keeps its item type and
 * optional length in an ArrayType of its own, which copying clones at every nesting depth and
 * moving hands over, leaving the source as Null. An array kind without that payload is legal and
 * stands for an array of any value, so comparison and printing go through array() and not through
 * the pointer.
 */
#include <vdr/style/expression/expression_type.hpp>

#include <vdr/util/string.hpp>

#include <cassert>

namespace vdr::style {

ExpressionType::ExpressionType(const ArrayType& array)
    : kind_(Kind::Array), array_(std::make_unique<ArrayType>(array)) {}

ExpressionType::ExpressionType(const ExpressionType& other)
    : kind_(other.kind_), array_(other.array_ ? std::make_unique<ArrayType>(*other.array_) : nullptr) {}

ExpressionType::ExpressionType(ExpressionType&& other) noexcept : kind_(other.kind_), array_(std::move(other.array_)) {
    // Without this the source would stay an Array with no payload, which reads as array<value>.
    other.kind_ = Kind::Null;
}

ExpressionType& ExpressionType::operator=(const ExpressionType& other) {
    if (this != &other) {
        // Copy first: `other` may live inside our own array item type.
        auto copy = other.array_ ? std::make_unique<ArrayType>(*other.array_) : nullptr;
        kind_ = other.kind_;
        array_ = std::move(copy);
    }
    return *this;
}

ExpressionType& ExpressionType::operator=(ExpressionType&& other) noexcept {
    if (this != &other) {
        // `other` may be the item type inside our own array_, so array_ is replaced last, once
        // nothing reads `other` any more. Assigning array<number> from its own item type gives
        // kind Number and no payload.
        auto taken = std::move(other.array_);
        kind_ = other.kind_;
        other.kind_ = Kind::Null;
        array_ = std::move(taken);
    }
    return *this;
}

// Defaulted here because deleting the payload needs the complete ArrayType, which the class
// definition does not have yet.
ExpressionType::~ExpressionType() = default;

const ArrayType& ExpressionType::array() const {
    assert(kind_ == Kind::Array);
    if (!array_) {
        // Shared by all arrays without a payload; being static, it outlives any reference
        // returned.
        static const ArrayType anyArray{ExpressionType(Kind::Value)};
        return anyArray;
    }
    return *array_;
}

bool operator==(const ExpressionType& a, const ExpressionType& b) {
    if (a.kind_ != b.kind_)
        return false;
    if (a.kind_ != ExpressionType::Kind::Array)
        return true;
    // Comparing through array() makes a bare Kind::Array equal to an explicit array of value
    // without a length.
    return a.array() == b.array();
}

std::string toString(const ExpressionType& type) {
    using Kind = ExpressionType::Kind;
    switch (type.kind()) {
        case Kind::Null:
            return "null";
        case Kind::Number:
            return "number";
        case Kind::Boolean:
            return "boolean";
        case Kind::String:
            return "string";
        case Kind::Color:
            return "color";
        case Kind::Padding:
            return "padding";
        case Kind::VariableAnchorOffsetCollection:
            return "variableAnchorOffsetCollection";
        case Kind::Object:
            return "object";
        case Kind::Value:
            return "value";
        case Kind::Collator:
            return "collator";
        case Kind::Formatted:
            return "formatted";
        case Kind::Error:
            return "error";
        case Kind::ResolvedImage:
            return "resolvedImage";
        case Kind::Array: {
            const ArrayType& array = type.array();
            // A length is printed even when the item type is value, giving "array<value, 2>"; only
            // the form without a length shortens to "array".
            if (array.N)
                return "array<" + toString(array.itemType) + ", " + util::toString(*array.N) + ">";
            if (array.itemType.is(Kind::Value))
                return "array";
            return "array<" + toString(array.itemType) + ">";
        }
    }
    return "";
}

}  // namespace vdr::style
