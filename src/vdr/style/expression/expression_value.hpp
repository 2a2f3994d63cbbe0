#pragma once

#include <vdr/style/expression/collator.hpp>
#include <vdr/style/expression/expression_type.hpp>
#include <vdr/style/expression/formatted.hpp>
#include <vdr/style/expression/resolved_image.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/feature.hpp>
#include <vdr/util/padding.hpp>
#include <vdr/util/variable_anchor_offset_collection.hpp>
#include <vdr/util/variant.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr::style {

struct ExpressionValue;

using ExpressionValueArray = std::vector<ExpressionValue>;
using ExpressionValueObject = std::unordered_map<std::string, ExpressionValue>;

// What an expression evaluates to. The array and object alternatives live on
// the heap and are copied deeply; a collator is shared between copies.
struct ExpressionValue
    : ostrel::util::variant<NullValue, bool, double, std::string, Color, VariableAnchorOffsetCollection, Collator,
                            Formatted, ResolvedImage, Padding, ostrel::util::recursive_wrapper<ExpressionValueArray>,
                            ostrel::util::recursive_wrapper<ExpressionValueObject>> {
    using variant::variant;
    ExpressionValue() = default;
    ExpressionValue(const char* text) : variant(std::string(text)) {}
    ExpressionValue(int number) : variant(static_cast<double>(number)) {}
    ExpressionValue(ExpressionValueArray array)
        : variant(ostrel::util::recursive_wrapper<ExpressionValueArray>(std::move(array))) {}
    ExpressionValue(ExpressionValueObject object)
        : variant(ostrel::util::recursive_wrapper<ExpressionValueObject>(std::move(object))) {}

    double& getDouble() { return get<double>(); }
    double getDouble() const { return get<double>(); }
    bool getBool() const { return get<bool>(); }
    const std::string& getString() const { return get<std::string>(); }
    const Color& getColor() const { return get<Color>(); }
    const Padding& getPadding() const { return get<Padding>(); }
    const ResolvedImage& getResolvedImage() const { return get<ResolvedImage>(); }
    const ExpressionValueArray& getArray() const { return get<ExpressionValueArray>(); }
    const ExpressionValueObject& getObject() const { return get<ExpressionValueObject>(); }
    // A new heap vector holding copies of the elements of an array value.
    std::unique_ptr<ExpressionValueArray> copyArray() const {
        return std::make_unique<ExpressionValueArray>(getArray());
    }

    friend bool operator==(const ExpressionValue& a, const ExpressionValue& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

ExpressionType valueTypeOf(const ExpressionValue& value);

// The text form used by string coercion and string building.
std::string toString(const ExpressionValue& value);
// Appends toString(value) to the text without a text in between for texts and numbers.
void appendText(std::string& text, const ExpressionValue& value);
// Appends toString of the number to the text.
void appendNumberText(std::string& text, double number);

// Compact JSON text of a value; NaN and infinities inside containers become null.
std::string toJsonText(const ExpressionValue& value);

FeatureValue expressionValueToValue(const ExpressionValue& value);
ExpressionValue toExpressionValue(const FeatureValue& value);
// The same, taking over a text instead of copying it.
ExpressionValue toExpressionValue(FeatureValue&& value);
// Whether the value converted would equal `value`, without converting scalars.
bool equalsAsExpressionValue(const FeatureValue& property, const ExpressionValue& value);

// The colour check of to-color and the rgb/rgba builtins: a premultiplied
// colour, or the message of the failed range test.
ostrel::util::variant<Color, std::string> rgbaToColor(double r, double g, double b, double a);

template <typename T>
std::optional<T> expressionValueAs(const ExpressionValue& value);

template <>
inline std::optional<std::string> expressionValueAs<std::string>(const ExpressionValue& value) {
    if (const auto* text = value.getIf<std::string>())
        return *text;
    return std::nullopt;
}

}  // namespace vdr::style
