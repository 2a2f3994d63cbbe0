/*
 * Turns a filter builtin call with constant arguments into a prepared test on a feature, and
 * answers the parts of that test which the header does not inline. make() picks the test by the
 * builtin's name, returns null for a call it cannot reproduce, and fills in the key, bits, value
 * sets or bound before the object becomes const. For membership, addValue() runs for each value
 * and seal() after them, since the lookups search sorted vectors. At test time matches() takes
 * properties that are not texts, hasTextSorted() the larger text sets and testProperty() the
 * orderings by a text bound.
 */
#include <vdr/style/expression/filter_shortcut.hpp>

#include <vdr/style/expression/geometry_type_name.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/operand.hpp>
#include <vdr/util/tile_data.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vdr::style {

namespace {

// The pointer is good only while the argument lives, so make() copies whatever it keeps.
const ExpressionValue* constantOf(const Expression& argument) {
    if (argument.kind != ExpressionKind::Literal)
        return nullptr;
    return &static_cast<const LiteralExpression&>(argument).getValue();
}

const std::string* constantText(const Expression& argument) {
    const ExpressionValue* value = constantOf(argument);
    return value ? value->getIf<std::string>() : nullptr;
}

}  // namespace

std::unique_ptr<const FilterShortcut> FilterShortcut::make(std::string_view name, const ExpressionList& arguments) {
    // After this loop constantOf() is not null for any argument, and the branches below
    // dereference it unchecked.
    for (const auto& argument : arguments) {
        if (!constantOf(*argument))
            return nullptr;
    }
    if (name == "filter-type-in" || name == "filter-type-==") {
        if (name == "filter-type-==" && arguments.size() != 1)
            return nullptr;
        FilterShortcut shortcut(Test::GeometryType);
        for (const auto& argument : arguments) {
            const std::string* type = constantText(*argument);
            if (!type)
                return nullptr;
            // A name that gets a negative number sets no bit, so it passes nothing but does not
            // reject the call. Names numbered 1 and 3 give the bits 2 | 8 = 10.
            const int bit = geometryTypeNamed(*type);
            if (bit >= 0)
                shortcut.typeBits = std::uint8_t(shortcut.typeBits | (1u << bit));
        }
        // The constructor is out of reach for make_unique, so the finished local is moved in
        // through the implicit move constructor.
        return std::make_unique<const FilterShortcut>(std::move(shortcut));
    }
    // Both compare the property as "filter-in" does: by value, numbers of any
    // width alike; equality is membership of a set of one.
    if (name == "filter-in" || name == "filter-==") {
        if (arguments.empty() || (name == "filter-==" && arguments.size() != 2))
            return nullptr;
        const std::string* key = constantText(*arguments.front());
        if (!key)
            return nullptr;
        FilterShortcut shortcut(Test::PropertyIn);
        shortcut.key = *key;
        // With a key alone the sets stay empty, and no property passes.
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            if (!shortcut.addValue(*constantOf(*arguments[i])))
                return nullptr;
        }
        shortcut.seal();
        return std::make_unique<const FilterShortcut>(std::move(shortcut));
    }
    // The orderings compare a property of the bound's own kind only.
    static constexpr std::pair<std::string_view, Test> orderings[] = {
        {"filter-<", Test::Less},
        {"filter->", Test::Greater},
        {"filter-<=", Test::LessEqual},
        {"filter->=", Test::GreaterEqual},
    };
    for (const auto& [orderName, test] : orderings) {
        if (name != orderName)
            continue;
        const std::string* key = arguments.size() == 2 ? constantText(*arguments.front()) : nullptr;
        if (!key)
            return nullptr;
        FilterShortcut shortcut(test);
        shortcut.key = *key;
        const ExpressionValue& bound = *constantOf(*arguments[1]);
        if (const double* number = bound.getIf<double>()) {
            shortcut.numberBound = *number;
        } else if (const std::string* text = bound.getIf<std::string>()) {
            shortcut.textBound = true;
            // The text bound is the single entry of texts, which testProperty() reads with
            // front().
            shortcut.texts.push_back(*text);
        } else {
            return nullptr;
        }
        return std::make_unique<const FilterShortcut>(std::move(shortcut));
    }
    if (name == "filter-has" || name == "has") {
        const std::string* key = arguments.size() == 1 ? constantText(*arguments.front()) : nullptr;
        if (!key)
            return nullptr;
        FilterShortcut shortcut(Test::Has);
        shortcut.key = *key;
        return std::make_unique<const FilterShortcut>(std::move(shortcut));
    }
    return nullptr;
}

// Puts one constant into the set of its kind. A colour, array or other kind gives false, and
// make() then gives up the whole shortcut rather than drop the value.
bool FilterShortcut::addValue(const ExpressionValue& value) {
    if (value.is<NullValue>()) {
        passesNull = true;
    } else if (const bool* flag = value.getIf<bool>()) {
        (*flag ? passesTrue : passesFalse) = true;
    } else if (const double* number = value.getIf<double>()) {
        // A NaN is left out yet accepted: it could match no property, and it would break the order
        // that the sort and the search rely on.
        if (!std::isnan(*number))
            numbers.push_back(*number);
    } else if (const std::string* text = value.getIf<std::string>()) {
        texts.push_back(*text);
    } else {
        return false;
    }
    return true;
}

// Duplicates may stay, as the lookups only ask whether an equal entry exists.
void FilterShortcut::seal() {
    std::sort(texts.begin(), texts.end());
    std::sort(numbers.begin(), numbers.end());
}

bool FilterShortcut::matches(const FeatureValue& property) const {
    const auto hasNumber = [&](double n) {
        // Finds the first entry not below n: with 1, 3, 5 and n = 4 that is 5, which differs, so
        // the answer is no. A NaN property fails the equality too.
        const auto it = std::lower_bound(numbers.begin(), numbers.end(), n);
        return it != numbers.end() && *it == n;
    };
    return property.match([&](const NullValue&) { return passesNull; },
                          [&](bool b) { return b ? passesTrue : passesFalse; },
                          [&](std::uint64_t n) { return hasNumber(static_cast<double>(n)); },
                          [&](std::int64_t n) { return hasNumber(static_cast<double>(n)); },
                          [&](double n) { return hasNumber(n); }, [&](const std::string& s) { return hasText(s); },
                          // Only scalars are in the sets, and no array or object equals one.
                          [](const auto&) { return false; });
}

bool FilterShortcut::hasTextSorted(const std::string& text) const {
    const auto it = std::lower_bound(texts.begin(), texts.end(), text);
    return it != texts.end() && *it == text;
}

bool FilterShortcut::testProperty(const TileDataFeature& feature) const {
    switch (kind) {
        // test() answers these itself.
        case Test::GeometryType:
        case Test::PropertyIn:
        case Test::Has:
            break;
        case Test::Less:
        case Test::Greater:
        case Test::LessEqual:
        case Test::GreaterEqual: {
            const FeatureValue* property = feature.findValue(key);
            if (!property)
                return false;
            if (textBound) {
                // A property that is not a text gives null here and fails; it is not converted.
                const std::string* text = property->getIf<std::string>();
                return text && ordered(*text, texts.front());
            }
            double number;
            return propertyNumber(*property, number) && ordered(number, numberBound);
        }
    }
    return false;
}

}  // namespace vdr::style
