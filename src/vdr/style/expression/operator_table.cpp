/*
 * Maps operator names to the functions that parse them, through a table built at compile time and
 * sorted by the hash of the name. A lookup hashes the requested name, searches the table by halves
 * and then confirms the text, so it needs neither allocation nor setup at startup. Names that are
 * not in the table can be reported through a separate function that adds an error and gives no
 * expression. The table is constant and can also be walked by index.
 */
#include <vdr/style/expression/operator_table.hpp>

#include <vdr/style/expression/array_string_operators.hpp>
#include <vdr/style/expression/assertion.hpp>
#include <vdr/style/expression/coercion.hpp>
#include <vdr/style/expression/comparison.hpp>
#include <vdr/style/expression/conditional.hpp>
#include <vdr/style/expression/distance.hpp>
#include <vdr/style/expression/format.hpp>
#include <vdr/style/expression/image.hpp>
#include <vdr/style/expression/interpolate.hpp>
#include <vdr/style/expression/let.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/match.hpp>
#include <vdr/style/expression/number_format.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/style/expression/step.hpp>
#include <vdr/style/expression/within.hpp>
#include <vdr/util/convertible_value.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace vdr::style {

using conversion::ConvertibleValue;

// Has the signature of a failed parse: the error goes to the parser and the result is always null.
std::unique_ptr<Expression> parseUnknownExpression(std::string_view name, ExpressionParser& parser) {
    parser.addError(
        "Unknown expression \"" + std::string(name) + "\". If you wanted a literal array, use [\"literal\", [...]].",
        0);
    return nullptr;
}

namespace {

// The hash is stored with the entry, and it must come from the same function that find applies to
// the requested name, or no lookup would match.
constexpr OperatorParserEntry entry(const char* name, OperatorParseFunction parse) {
    return {name, parse, fnv1a(name)};
}

// Orders by hash first and by name second, so that two names with the same hash still have a
// definite place.
constexpr bool entryLess(const OperatorParserEntry& a, const OperatorParserEntry& b) {
    if (a.hash != b.hash)
        return a.hash < b.hash;
    return std::string_view(a.name) < std::string_view(b.name);
}

// The order follows the hashes, not the alphabet, so a new operator goes where its hash belongs
// and the array's count grows with it. Several names share one parse function, such as the six
// comparisons; those functions are not handed the table's name and must tell the operators apart
// from the value they parse.
constexpr std::array<OperatorParserEntry, 37> operators = {{
    entry(">=", ComparisonExpression::parse),
    entry("all", AllExpression::parse),
    entry("collator", CollatorExpression::parse),
    entry("string", TypeAssertionExpression::parse),
    entry("number", TypeAssertionExpression::parse),
    entry("any", AnyExpression::parse),
    entry("distance", DistanceExpression::parse),
    entry("within", WithinExpression::parse),
    entry("<", ComparisonExpression::parse),
    entry(">", ComparisonExpression::parse),
    entry("in", InExpression::parse),
    entry("number-format", NumberFormatExpression::parse),
    entry("to-boolean", CoercionExpression::parse),
    entry("let", LetExpression::parse),
    entry("at", AtExpression::parse),
    entry("index-of", IndexOfExpression::parse),
    entry("to-number", CoercionExpression::parse),
    entry("boolean", TypeAssertionExpression::parse),
    entry("slice", SliceExpression::parse),
    entry("match", parseMatchExpression),
    entry("length", LengthExpression::parse),
    entry("coalesce", CoalesceExpression::parse),
    entry("var", VarExpression::parse),
    entry("array", TypeAssertionExpression::parse),
    entry("interpolate", InterpolateExpression::parse),
    entry("!=", ComparisonExpression::parse),
    entry("==", ComparisonExpression::parse),
    entry("<=", ComparisonExpression::parse),
    entry("to-color", CoercionExpression::parse),
    entry("case", CaseExpression::parse),
    entry("to-string", CoercionExpression::parse),
    entry("image", ImageExpression::parse),
    entry("to-padding", CoercionExpression::parse),
    entry("object", TypeAssertionExpression::parse),
    entry("format", FormatExpression::parse),
    entry("step", StepExpression::parse),
    entry("literal", LiteralExpression::parse),
}};

// The binary search in find relies on this order; an entry in the wrong place stops the build
// instead of making some operators impossible to find.
static_assert(std::is_sorted(operators.begin(), operators.end(), entryLess), "the operator table must stay sorted");

}  // namespace

// The pointer leads into the constant table, so it stays valid and the caller does not own it.
// Null means that the name is not an operator of this table.
const OperatorParserEntry* OperatorParserTable::find(std::string_view name) {
    // The key carries the hash alone and its name is null, so the comparison below has to use the
    // captured name; building a string view from the null pointer would be undefined.
    const OperatorParserEntry key{nullptr, nullptr, fnv1a(name)};
    const auto* it = std::lower_bound(operators.begin(), operators.end(), key,
                                      [&](const OperatorParserEntry& e, const OperatorParserEntry& k) {
                                          if (e.hash != k.hash)
                                              return e.hash < k.hash;
                                          return std::string_view(e.name) < name;
                                      });
    // The search gives the first entry not ordered before the key, which may be the end or a
    // different operator. The text is compared as well, since an unknown name can have the same
    // hash as a known one.
    if (it != operators.end() && it->hash == key.hash && name == it->name)
        return it;
    return nullptr;
}

std::size_t OperatorParserTable::size() {
    return operators.size();
}

// Indexes run from 0 to size() - 1 in hash order; a larger one makes std::array::at throw
// std::out_of_range.
const OperatorParserEntry& OperatorParserTable::at(std::size_t index) {
    return operators.at(index);
}

}  // namespace vdr::style
