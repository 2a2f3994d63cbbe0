/*
 * Converts expression values to the forms other code needs: static types, JSON text, display text
 * and feature values, and back from feature values. Display text writes whole numbers directly and
 * falls back on the JSON writer for other numbers, booleans, arrays and objects. JSON writing
 * hands a nested flag down, because a number inside an array or object must leave a token in its
 * slot. Formatted text and images are first turned into feature values and written from there.
 */
#include <vdr/style/expression/expression_value_json.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/stringify.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace vdr::style {

ExpressionType valueTypeOf(const ExpressionValue& value) {
    return value.match(
        [](const NullValue&) -> ExpressionType { return type::Null; },
        [](bool) -> ExpressionType { return type::Boolean; }, [](double) -> ExpressionType { return type::Number; },
        [](const std::string&) -> ExpressionType { return type::String; },
        [](const Color&) -> ExpressionType { return type::Color; },
        [](const VariableAnchorOffsetCollection&) -> ExpressionType { return type::VariableAnchorOffsetCollection; },
        [](const Collator&) -> ExpressionType { return type::Collator; },
        [](const Formatted&) -> ExpressionType { return type::Formatted; },
        [](const ResolvedImage&) -> ExpressionType { return type::ResolvedImage; },
        [](const Padding&) -> ExpressionType { return type::Padding; },
        [](const ExpressionValueArray& array) -> ExpressionType {
            // The length is part of the type of each array value, so [1, 2] is array<number, 2>.
            const auto length = static_cast<std::uint32_t>(array.size());
            // With no element to take a type from, an empty array becomes array<value, 0>.
            if (array.empty())
                return type::Array(type::Value, length);
            ExpressionType item = valueTypeOf(array.front());
            // One element of another type widens the item type to value and ends the scan. Inner
            // lengths count too: in [[1], [1, 2]] the items are array<number, 1> and array<number,
            // 2>, so the result is array<value, 2>.
            for (std::size_t i = 1; i < array.size(); ++i) {
                if (valueTypeOf(array[i]) != item) {
                    item = type::Value;
                    break;
                }
            }
            return type::Array(std::move(item), length);
        },
        [](const ExpressionValueObject&) -> ExpressionType { return type::Object; });
}

namespace {

void writeNumber(JsonStringWriter& writer, double number, bool nested) {
    // Whole numbers within the 32-bit range are written without a fraction, so 3.0 gives 3, while
    // 3.5 and 3000000000 go on to Double(). The range must be tested before the cast, which is
    // undefined for a double that does not fit. NaN fails the first comparison, and infinity fails
    // the range.
    if (number == std::floor(number) && number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
        writer.Int(static_cast<int>(number));
    } else if (nested && !std::isfinite(number)) {
        // No JSON token exists for these; an empty slot would break the text.
        writer.Null();
    } else {
        writer.Double(number);
    }
}

// Recursion sets nested to true for members whatever was passed in, so only the outermost value
// can be written as not nested. Strings go out with their length, which keeps embedded zero bytes.
void writeValue(JsonStringWriter& writer, const ExpressionValue& value, bool nested) {
    value.match([&](const NullValue&) { writer.Null(); }, [&](bool b) { writer.Bool(b); },
                [&](double n) { writeNumber(writer, n, nested); },
                [&](const std::string& s) { writer.String(s.data(), static_cast<unsigned>(s.size())); },
                [&](const Color& c) {
                    const std::string text = c.stringify();
                    writer.String(text.data(), static_cast<unsigned>(text.size()));
                },
                [&](const VariableAnchorOffsetCollection& collection) {
                    // The list is flat: each entry adds two elements, the anchor name and then an
                    // array of its offsets.
                    writer.StartArray();
                    for (const auto& entry : collection) {
                        writer.String(Enum<SymbolAnchorType>::toString(entry.anchorType));
                        writer.StartArray();
                        for (float offset : entry.offset) {
                            // A null holds the place of a non-finite offset, so the other one
                            // keeps its position.
                            if (std::isfinite(offset)) {
                                writer.Double(offset);
                            } else {
                                writer.Null();
                            }
                        }
                        writer.EndArray();
                    }
                    writer.EndArray();
                },
                [&](const Collator&) {}, [&](const Formatted& f) { writeFormattedJson(writer, f); },
                [&](const ResolvedImage& image) { conversion::stringifyValue(writer, image.toValue(), nested); },
                [&](const Padding& p) { writePaddingJson(writer, p); },
                [&](const ExpressionValueArray& array) {
                    writer.StartArray();
                    for (const auto& element : array)
                        writeValue(writer, element, true);
                    writer.EndArray();
                },
                [&](const ExpressionValueObject& object) {
                    writer.StartObject();
                    for (const auto& [key, member] : object) {
                        writer.Key(key.data(), static_cast<unsigned>(key.size()));
                        writeValue(writer, member, true);
                    }
                    writer.EndObject();
                });
}

}  // namespace

void writeExpressionValueJson(JsonStringWriter& writer, const ExpressionValue& value) {
    writeValue(writer, value, false);
}

void writeFormattedJson(JsonStringWriter& writer, const Formatted& value) {
    // The JSON is that of the "format" expression built by expressionValueToValue(), not the text
    // toString() gives for the same value.
    conversion::stringifyValue(writer, expressionValueToValue(ExpressionValue(value)));
}

void writePaddingJson(JsonStringWriter& writer, const Padding& value) {
    writer.StartArray();
    // Sides are told apart by position alone. The order top, right, bottom, left must match
    // expressionValueToValue(), and a non-finite side is written as null, not dropped.
    for (float side : {value.top, value.right, value.bottom, value.left}) {
        if (std::isfinite(side)) {
            writer.Double(side);
        } else {
            writer.Null();
        }
    }
    writer.EndArray();
}

std::string toJsonText(const ExpressionValue& value) {
    rapidjson::StringBuffer buffer;
    JsonStringWriter writer(buffer);
    writeExpressionValueJson(writer, value);
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// Whole numbers print as the JSON writer prints them, without its buffer.
bool appendWholeNumber(std::string& text, double number) {
    // This must stay the same test as in writeNumber(), or a number would print differently alone
    // and inside an array. The condition is negated as a whole so that NaN, which fails its
    // comparisons, is refused.
    if (!(number == std::floor(number) && number >= std::numeric_limits<std::int32_t>::min() &&
          number <= std::numeric_limits<std::int32_t>::max()))
        return false;
    // The longest possible text, -2147483648, has eleven characters, so to_chars() cannot run out
    // of room and its error code is not read.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof(digits), static_cast<int>(number)).ptr;
    text.append(digits, end);
    return true;
}

}  // namespace

std::string toString(const ExpressionValue& value) {
    // Whole numbers are answered here without a JSON buffer; other numbers fall through to the
    // generic branch of the match.
    if (const auto* number = value.getIf<double>()) {
        std::string text;
        if (appendWholeNumber(text, *number))
            return text;
    }
    // At the top level a string comes back without quotes and null as empty text. Inside an array
    // or object the JSON writer produces both, so there the string is quoted and null is spelled
    // out.
    return value.match([](const std::string& s) { return s; }, [](const NullValue&) { return std::string(); },
                       [](const ResolvedImage& image) { return image.id(); },
                       [](const Formatted& f) { return f.toString(); },
                       [](const VariableAnchorOffsetCollection& c) { return c.toString(); },
                       [](const Color& c) { return c.stringify(); }, [&](const auto&) { return toJsonText(value); });
}

void appendNumberText(std::string& text, double number) {
    // 7 is appended directly as "7"; fractions, whole numbers beyond 32 bits and non-finite
    // numbers take the slower JSON route.
    if (!appendWholeNumber(text, number))
        text += toJsonText(ExpressionValue(number));
}

// Has to yield the same text as toString(). Strings and whole numbers go straight into the buffer,
// while other values still create a temporary string.
void appendText(std::string& text, const ExpressionValue& value) {
    if (const auto* part = value.getIf<std::string>()) {
        text += *part;
    } else if (const auto* number = value.getIf<double>()) {
        appendNumberText(text, *number);
    } else {
        text += toString(value);
    }
}

// Some types are lost on the way: a collator becomes null, and a padding becomes a plain array of
// four numbers, which toExpressionValue() turns back into an array and not a padding.
FeatureValue expressionValueToValue(const ExpressionValue& value) {
    return value.match(
        [](const NullValue&) -> FeatureValue { return NullValue(); },
        [](const Collator&) -> FeatureValue { return NullValue(); }, [](bool b) -> FeatureValue { return b; },
        [](double n) -> FeatureValue { return n; }, [](const std::string& s) -> FeatureValue { return s; },
        [](const Color& c) -> FeatureValue { return c.serialize(); },
        [](const VariableAnchorOffsetCollection& c) -> FeatureValue { return c.serialize(); },
        [](const ResolvedImage& image) -> FeatureValue { return image.toValue(); },
        [](const Padding& p) -> FeatureValue {
            return FeatureValueArray{double(p.top), double(p.right), double(p.bottom), double(p.left)};
        },
        [](const ExpressionValueArray& array) -> FeatureValue {
            FeatureValueArray result;
            result.reserve(array.size());
            for (const auto& element : array)
                result.push_back(expressionValueToValue(element));
            return result;
        },
        [](const ExpressionValueObject& object) -> FeatureValue {
            PropertyMap result;
            for (const auto& [key, member] : object)
                result.emplace(key, expressionValueToValue(member));
            return result;
        },
        [](const Formatted& formatted) -> FeatureValue {
            // Rebuilds the expression in style syntax: the operator name, then each text section
            // as its text followed by an options object.
            FeatureValueArray result{FeatureValue("format")};
            for (const auto& section : formatted.sections) {
                if (section.image) {
                    // An image section is a single element with no options object after it.
                    result.emplace_back(FeatureValueArray{FeatureValue("image"), FeatureValue(section.image->id())});
                    continue;
                }
                result.emplace_back(section.text);
                PropertyMap options;
                if (section.fontScale)
                    options.emplace("font-scale", *section.fontScale);
                if (section.fontStack) {
                    // The fonts are wrapped in a "literal" expression because a bare array would
                    // be read as an expression whose operator is the first font name.
                    FeatureValueArray fonts(section.fontStack->begin(), section.fontStack->end());
                    options.emplace("text-font", FeatureValueArray{FeatureValue("literal"), FeatureValue(fonts)});
                }
                if (section.textColor)
                    options.emplace("text-color", section.textColor->serialize());
                // Added even when no option is set, so a text is always followed by its options.
                result.emplace_back(std::move(options));
            }
            return result;
        });
}

// Double is the only numeric type of expression values, so both integer forms are converted to it.
// Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
ExpressionValue toExpressionValue(const FeatureValue& value) {
    return value.match(
        [](const NullValue&) -> ExpressionValue { return NullValue(); }, [](bool b) -> ExpressionValue { return b; },
        [](std::uint64_t n) -> ExpressionValue { return static_cast<double>(n); },
        [](std::int64_t n) -> ExpressionValue { return static_cast<double>(n); },
        [](double n) -> ExpressionValue { return n; }, [](const std::string& s) -> ExpressionValue { return s; },
        [](const FeatureValueArray& array) -> ExpressionValue {
            ExpressionValueArray result;
            result.reserve(array.size());
            for (const auto& element : array)
                result.push_back(toExpressionValue(element));
            return result;
        },
        [](const PropertyMap& map) -> ExpressionValue {
            ExpressionValueObject result;
            for (const auto& [key, member] : map)
                result.emplace(key, toExpressionValue(member));
            return result;
        });
}

// Scalars and strings are compared in place, which spares a copy of the string; arrays and objects
// are converted first. Integers are compared as doubles, so an unsigned 5 matches 5.0. Types are
// not mixed: true does not match 1, and a string does not match a colour.
bool equalsAsExpressionValue(const FeatureValue& property, const ExpressionValue& value) {
    return property.match(
        [&](const NullValue&) { return value.is<NullValue>(); },
        [&](bool b) { return value.is<bool>() && value.get<bool>() == b; },
        [&](std::uint64_t n) { return value.is<double>() && value.get<double>() == static_cast<double>(n); },
        [&](std::int64_t n) { return value.is<double>() && value.get<double>() == static_cast<double>(n); },
        [&](double n) { return value.is<double>() && value.get<double>() == n; },
        [&](const std::string& s) { return value.is<std::string>() && value.get<std::string>() == s; },
        [&](const auto&) { return toExpressionValue(property) == value; });
}

ExpressionValue toExpressionValue(FeatureValue&& value) {
    // Only a string at the top level is moved out. Arrays and objects go to the copying overload,
    // so the strings inside them are copied.
    if (auto* text = value.getIf<std::string>())
        return std::move(*text);
    return toExpressionValue(static_cast<const FeatureValue&>(value));
}

ostrel::util::variant<Color, std::string> rgbaToColor(double r, double g, double b, double a) {
    // A lambda, so that the text is put together only when a check fails. Whole components print
    // without a fraction, as in "300, 0, 0, 1".
    auto components = [&] {
        return toString(ExpressionValue(r)) + ", " + toString(ExpressionValue(g)) + ", " +
               toString(ExpressionValue(b)) + ", " + toString(ExpressionValue(a));
    };
    // Both ends are allowed. The colour channels are checked before alpha, so when both are out of
    // range the message names the channels.
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) {
        return "Invalid rgba value [" + components() + "]: 'r', 'g', and 'b' must be between 0 and 255.";
    }
    if (a < 0 || a > 1) {
        return "Invalid rgba value [" + components() + "]: 'a' must be between 0 and 1.";
    }
    // Channels are scaled to 0..1 and multiplied by alpha, so the stored colour is premultiplied:
    // (255, 102, 0, 0.5) becomes (0.5, 0.2, 0, 0.5). The arithmetic runs in double and is narrowed
    // to float only at the end.
    return Color{static_cast<float>(r / 255 * a), static_cast<float>(g / 255 * a), static_cast<float>(b / 255 * a),
                 static_cast<float>(a)};
}

}  // namespace vdr::style
