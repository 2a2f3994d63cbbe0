#include <vdr/style/expression/operator_table.hpp>

#include <vdr/style/conversion/convertible_value.hpp>
#include <vdr/style/expression/assertion.hpp>
#include <vdr/style/expression/coercion.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/parser.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace vdr::style {

using conversion::ConvertibleValue;

std::unique_ptr<Expression> parseUnknownExpression(std::string_view name, ExpressionParser& parser) {
    parser.addError(
        "Unknown expression \"" + std::string(name) + "\". If you wanted a literal array, use [\"literal\", [...]].",
        0);
    return nullptr;
}

namespace {

// Operators whose parse functions are not part of the engine yet answer as
// unknown names.
std::unique_ptr<Expression> parseNotAvailable(const ConvertibleValue& value, ExpressionParser& parser) {
    return parseUnknownExpression(*value.arrayMember(0).toString(), parser);
}

constexpr OperatorParserEntry entry(const char* name, OperatorParseFunction parse) {
    return {name, parse, fnv1a(name)};
}

constexpr bool entryLess(const OperatorParserEntry& a, const OperatorParserEntry& b) {
    if (a.hash != b.hash)
        return a.hash < b.hash;
    return std::string_view(a.name) < std::string_view(b.name);
}

constexpr std::array<OperatorParserEntry, 37> operators = {{
    entry(">=", parseNotAvailable),
    entry("all", parseNotAvailable),
    entry("collator", parseNotAvailable),
    entry("string", TypeAssertionExpression::parse),
    entry("number", TypeAssertionExpression::parse),
    entry("any", parseNotAvailable),
    entry("distance", parseNotAvailable),
    entry("within", parseNotAvailable),
    entry("<", parseNotAvailable),
    entry(">", parseNotAvailable),
    entry("in", parseNotAvailable),
    entry("number-format", parseNotAvailable),
    entry("to-boolean", CoercionExpression::parse),
    entry("let", parseNotAvailable),
    entry("at", parseNotAvailable),
    entry("index-of", parseNotAvailable),
    entry("to-number", CoercionExpression::parse),
    entry("boolean", TypeAssertionExpression::parse),
    entry("slice", parseNotAvailable),
    entry("match", parseNotAvailable),
    entry("length", parseNotAvailable),
    entry("coalesce", parseNotAvailable),
    entry("var", parseNotAvailable),
    entry("array", TypeAssertionExpression::parse),
    entry("interpolate", parseNotAvailable),
    entry("!=", parseNotAvailable),
    entry("==", parseNotAvailable),
    entry("<=", parseNotAvailable),
    entry("to-color", CoercionExpression::parse),
    entry("case", parseNotAvailable),
    entry("to-string", CoercionExpression::parse),
    entry("image", parseNotAvailable),
    entry("to-padding", CoercionExpression::parse),
    entry("object", TypeAssertionExpression::parse),
    entry("format", parseNotAvailable),
    entry("step", parseNotAvailable),
    entry("literal", LiteralExpression::parse),
}};

static_assert(std::is_sorted(operators.begin(), operators.end(), entryLess), "the operator table must stay sorted");

}  // namespace

const OperatorParserEntry* OperatorParserTable::find(std::string_view name) {
    const OperatorParserEntry key{nullptr, nullptr, fnv1a(name)};
    const auto* it = std::lower_bound(operators.begin(), operators.end(), key,
                                      [&](const OperatorParserEntry& e, const OperatorParserEntry& k) {
                                          if (e.hash != k.hash)
                                              return e.hash < k.hash;
                                          return std::string_view(e.name) < name;
                                      });
    if (it != operators.end() && it->hash == key.hash && name == it->name)
        return it;
    return nullptr;
}

std::size_t OperatorParserTable::size() {
    return operators.size();
}

const OperatorParserEntry& OperatorParserTable::at(std::size_t index) {
    return operators.at(index);
}

}  // namespace vdr::style
