/*
 * Defines the builtin functions and finds them by name. Each row of the table pairs a name with a
 * lambda, and TypedSignature derives the function's signature from the lambda's C++ type. The rows
 * are sorted at compile time by hash, name and source position, which puts the overloads of a name
 * side by side, so findBuiltinFunction can return them as one range by binary search. Signature
 * objects are made when first asked for. Routines return a value or a failure; the legacy filters
 * answer false where feature data is missing.
 */
#include <vdr/style/expression/signature.hpp>

#include <vdr/style/expression/geometry_type_name.hpp>
#include <vdr/style/expression/number_routines.hpp>
#include <vdr/style/expression/operator_table.hpp>
#include <vdr/util/i18n.hpp>
#include <vdr/util/text_conversions.hpp>
#include <vdr/util/tile_data.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace vdr::style {

using detail::ErrorValue;
using detail::Result;
using Values = detail::Varargs<ExpressionValue>;
using Numbers = detail::Varargs<double>;
using Strings = detail::Varargs<std::string>;

namespace {

constexpr std::uint32_t kNone = ExpressionDependency::None;
constexpr std::uint32_t kFeature = ExpressionDependency::Feature;
constexpr std::uint32_t kZoom = ExpressionDependency::Zoom;

const char* const kNoFeature = "Feature data is unavailable in the current evaluation context.";

EvaluationFailure unavailable(const char* name) {
    return EvaluationFailure{std::string("The '") + name +
                             "' expression is unavailable in the current evaluation context."};
}

// --- feature views -----------------------------------------------------------

ExpressionValue identifierValue(const FeatureIdentifier& id) {
    // Integer ids become doubles, the one number kind of expression values, so beyond 2^53
    // neighbouring ids can merge: 9007199254740993 becomes 9007199254740992. The return types are
    // spelled out because the lambdas must all agree on one type.
    return id.match([](const NullValue&) -> ExpressionValue { return NullValue(); },
                    [](std::uint64_t n) -> ExpressionValue { return static_cast<double>(n); },
                    [](std::int64_t n) -> ExpressionValue { return static_cast<double>(n); },
                    [](double n) -> ExpressionValue { return n; },
                    [](const std::string& s) -> ExpressionValue { return s; });
}

std::optional<double> numberOf(const FeatureValue& value) {
    // Left uninitialised on purpose of speed or not, it is read only after the call has reported
    // success.
    double number;
    return propertyNumber(value, number) ? std::optional<double>(number) : std::nullopt;
}

// A missing feature, a missing key and a value that isn't a number all give an empty optional,
// which compareOptional then turns into false.
std::optional<double> propertyNumber(const EvaluationContext& c, const std::string& key) {
    if (!c.feature)
        return std::nullopt;
    const FeatureValue* value = c.feature->findValue(key);
    return value ? numberOf(*value) : std::nullopt;
}

// Points into the feature's own property, so no text is copied. The pointer must not be kept
// beyond the feature.
const std::string* propertyString(const EvaluationContext& c, const std::string& key) {
    if (!c.feature)
        return nullptr;
    const FeatureValue* value = c.feature->findValue(key);
    return value ? value->getIf<std::string>() : nullptr;
}

// The last lambda catches null and text ids, so an id such as "5" is not read as a number and
// fails a numeric comparison.
std::optional<double> idNumber(const EvaluationContext& c) {
    if (!c.feature)
        return std::nullopt;
    const FeatureIdentifier id = c.feature->getID();
    return id.match([](std::uint64_t n) -> std::optional<double> { return static_cast<double>(n); },
                    [](std::int64_t n) -> std::optional<double> { return static_cast<double>(n); },
                    [](double n) -> std::optional<double> { return n; },
                    [](const auto&) -> std::optional<double> { return std::nullopt; });
}

std::optional<std::string> idString(const EvaluationContext& c) {
    if (!c.feature)
        return std::nullopt;
    const FeatureIdentifier id = c.feature->getID();
    // The text is returned as a copy because id is local; a pointer like the one from
    // propertyString would dangle after the return.
    if (const auto* text = id.getIf<std::string>())
        return *text;
    return std::nullopt;
}

// Legacy filters compare one kind only; a missing feature or operand is false.
template <typename T, typename Compare>
Result<bool> compareOptional(const std::optional<T>& lhs, const T& rhs, Compare compare) {
    return lhs ? compare(*lhs, rhs) : false;
}

// The pointer form serves propertyString, which avoids a copy, while the optional form serves
// numbers and ids. Null plays the part of the empty optional.
template <typename T, typename Compare>
Result<bool> compareOptional(const T* lhs, const T& rhs, Compare compare) {
    return lhs ? compare(*lhs, rhs) : false;
}

// --- arithmetic --------------------------------------------------------------

// The shared routines, their kind fixed here so that each call inlines to its own.
double variadic(NumberRoutine routine, const Numbers& n) {
    return variadicRoutine(routine, n.begin(), n.size());
}

double binary(NumberRoutine routine, double a, double b) {
    return binaryRoutine(routine, a, b);
}

double unary(NumberRoutine routine, double a) {
    return unaryRoutine(routine, a);
}

// --- the table -----------------------------------------------------------------

struct Definition {
    const char* name;
    // A function and not the signature object itself, so that the table can be a compile-time
    // constant while signatures are built at run time.
    const FunctionSignature& (*definition)();
    // Stored so that sorting and lookup compare integers first and look at the text only when two
    // hashes are equal.
    std::uint32_t hash;
    // The source line of the row. It is the last sort key, and it is dropped once the table is
    // sorted.
    std::uint32_t order;
};

// Makes one row. The lambda is taken as variadic arguments because commas outside parentheses, as
// in a template argument list, would otherwise split it into several macro arguments. The
// signature is a function-local static, so it is built once, on the first call, and C++ guards
// that step against concurrent callers. The order comes from __LINE__, so two overloads of one
// name must not share a source line, or nothing would fix their order.
#define VDR_BUILTIN(NAME, DEPENDENCIES, ...)                                                                         \
    Definition {                                                                                                     \
        NAME,                                                                                                        \
            []() -> const FunctionSignature& {                                                                       \
                static constexpr auto routine = __VA_ARGS__;                                                         \
                static const detail::TypedSignature<std::remove_const_t<decltype(routine)>> signature(NAME,          \
                                                                                                      DEPENDENCIES); \
                return signature;                                                                                    \
            },                                                                                                       \
            fnv1a(NAME), __LINE__                                                                                    \
    }

using Ctx = const EvaluationContext&;
using Str = const std::string&;
using Val = const ExpressionValue&;

// Rows may stand in any order, except that the overloads of one name keep their relative order
// through the sort. A new row also changes the count asserted below.
constexpr Definition definitions[] = {
    // Constants and arithmetic.
    VDR_BUILTIN("e", kNone, []() -> Result<double> { return 2.718281828459045; }),
    VDR_BUILTIN("pi", kNone, []() -> Result<double> { return 3.141592653589793; }),
    VDR_BUILTIN("ln2", kNone, []() -> Result<double> { return 0.6931471805599453; }),
    VDR_BUILTIN("+", kNone, [](const Numbers& n) -> Result<double> { return variadic(NumberRoutine::Add, n); }),
    VDR_BUILTIN("*", kNone, [](const Numbers& n) -> Result<double> { return variadic(NumberRoutine::Multiply, n); }),
    VDR_BUILTIN("-", kNone, [](double a, double b) -> Result<double> { return binary(NumberRoutine::Subtract, a, b); }),
    VDR_BUILTIN("-", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Negate, a); }),
    VDR_BUILTIN("/", kNone, [](double a, double b) -> Result<double> { return binary(NumberRoutine::Divide, a, b); }),
    VDR_BUILTIN("%", kNone,
                [](double a, double b) -> Result<double> { return binary(NumberRoutine::Remainder, a, b); }),
    VDR_BUILTIN("^", kNone, [](double a, double b) -> Result<double> { return binary(NumberRoutine::Power, a, b); }),
    VDR_BUILTIN("sqrt", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Sqrt, a); }),
    VDR_BUILTIN("log10", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Log10, a); }),
    VDR_BUILTIN("ln", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Ln, a); }),
    VDR_BUILTIN("log2", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Log2, a); }),
    VDR_BUILTIN("sin", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Sin, a); }),
    VDR_BUILTIN("cos", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Cos, a); }),
    VDR_BUILTIN("tan", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Tan, a); }),
    VDR_BUILTIN("asin", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Asin, a); }),
    VDR_BUILTIN("acos", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Acos, a); }),
    VDR_BUILTIN("atan", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Atan, a); }),
    VDR_BUILTIN("min", kNone, [](const Numbers& n) -> Result<double> { return variadic(NumberRoutine::Min, n); }),
    VDR_BUILTIN("max", kNone, [](const Numbers& n) -> Result<double> { return variadic(NumberRoutine::Max, n); }),
    VDR_BUILTIN("round", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Round, a); }),
    VDR_BUILTIN("floor", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Floor, a); }),
    VDR_BUILTIN("ceil", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Ceil, a); }),
    VDR_BUILTIN("abs", kNone, [](double a) -> Result<double> { return unary(NumberRoutine::Abs, a); }),

    // Values, text and colour.
    VDR_BUILTIN("typeof", kNone, [](Val v) -> Result<std::string> { return toString(valueTypeOf(v)); }),
    VDR_BUILTIN("!", kNone, [](bool b) -> Result<bool> { return !b; }),
    VDR_BUILTIN("error", kNone, [](Str message) -> Result<ErrorValue> { return EvaluationFailure{message}; }),
    VDR_BUILTIN("is-supported-script", kNone,
                [](Str text) -> Result<bool> { return util::supportedScriptsOnly(text); }),
    VDR_BUILTIN("upcase", kNone, [](Str text) -> Result<std::string> { return util::toUpper(text); }),
    VDR_BUILTIN("downcase", kNone, [](Str text) -> Result<std::string> { return util::toLower(text); }),
    VDR_BUILTIN("concat", kNone,
                [](const Values& values) -> Result<std::string> {
                    std::string text;
                    for (const auto& value : values) {
                        // Texts are appended as they are, without a copy in between.
                        if (const auto* part = value.getIf<std::string>())
                            text += *part;
                        else
                            text += toString(value);
                    }
                    return text;
                }),
    VDR_BUILTIN("resolved-locale", kNone,
                [](const Collator& collator) -> Result<std::string> { return collator.resolvedLocale(); }),
    VDR_BUILTIN("to-rgba", kNone, [](const Color& color) -> Result<std::array<double, 4>> { return color.toArray(); }),
    VDR_BUILTIN("rgba", kNone,
                [](double r, double g, double b, double a) -> Result<Color> {
                    auto color = rgbaToColor(r, g, b, a);
                    // The result holds either a colour or a message, so the message has to be
                    // ruled out before get<Color> is called.
                    if (auto* message = color.getIf<std::string>())
                        return EvaluationFailure{*message};
                    return color.get<Color>();
                }),
    VDR_BUILTIN("rgb", kNone,
                [](double r, double g, double b) -> Result<Color> {
                    // Alpha is fixed at 1, which makes the colour opaque; the rest works as in
                    // rgba.
                    auto color = rgbaToColor(r, g, b, 1);
                    if (auto* message = color.getIf<std::string>())
                        return EvaluationFailure{*message};
                    return color.get<Color>();
                }),

    // Context and feature access.
    VDR_BUILTIN("zoom", kZoom,
                [](Ctx c) -> Result<double> {
                    // Tests whether a zoom is present, not its value, so level 0 is a valid zoom.
                    if (!c.zoom)
                        return unavailable("zoom");
                    return static_cast<double>(*c.zoom);
                }),
    VDR_BUILTIN("heatmap-density", kNone,
                [](Ctx c) -> Result<double> {
                    // line-progress reads the same context field. What the number means is
                    // therefore decided by the code that fills in the context, not by the name
                    // used in the style.
                    if (!c.colorRampParameter)
                        return unavailable("heatmap-density");
                    return *c.colorRampParameter;
                }),
    VDR_BUILTIN("line-progress", kNone,
                [](Ctx c) -> Result<double> {
                    if (!c.colorRampParameter)
                        return unavailable("line-progress");
                    return *c.colorRampParameter;
                }),
    VDR_BUILTIN("accumulated", kNone,
                [](Ctx c) -> Result<ExpressionValue> {
                    // evaluateForGeoFeature sets this field only when it is given a value, so the
                    // builtin fails elsewhere unless the context was filled in by other code.
                    if (!c.accumulated)
                        return unavailable("accumulated");
                    return toExpressionValue(*c.accumulated);
                }),
    VDR_BUILTIN("get", kFeature,
                [](Ctx c, Str key) -> Result<ExpressionValue> {
                    // A missing feature is a failure, but a missing key is not: it gives a default
                    // value, which an enclosing assertion can then reject or replace with its
                    // fallback.
                    if (!c.feature)
                        return EvaluationFailure{kNoFeature};
                    const FeatureValue* value = c.feature->findValue(key);
                    return value ? toExpressionValue(*value) : ExpressionValue();
                }),
    VDR_BUILTIN("get", kFeature,
                [](Str key, const ExpressionValueObject& object) -> Result<ExpressionValue> {
                    // Looks only in the object passed in; an absent key gives a default value, as
                    // in the form that reads the feature.
                    auto it = object.find(key);
                    return it != object.end() ? it->second : ExpressionValue();
                }),
    VDR_BUILTIN("has", kFeature,
                [](Ctx c, Str key) -> Result<bool> {
                    if (!c.feature)
                        return EvaluationFailure{kNoFeature};
                    // Only the pointer is tested, so a property that is present with a null value
                    // counts as present.
                    return c.feature->findValue(key) != nullptr;
                }),
    VDR_BUILTIN("has", kFeature,
                [](Str key, const ExpressionValueObject& object) -> Result<bool> { return object.count(key) > 0; }),
    VDR_BUILTIN("properties", kFeature,
                [](Ctx c) -> Result<ExpressionValueObject> {
                    if (!c.feature)
                        return EvaluationFailure{kNoFeature};
                    // Converts every property into a new map on each call, so reading a single key
                    // through get is much cheaper.
                    ExpressionValueObject result;
                    for (const auto& [key, value] : c.feature->getProperties()) {
                        result.emplace(key, toExpressionValue(value));
                    }
                    return result;
                }),
    VDR_BUILTIN("geometry-type", kFeature,
                [](Ctx c) -> Result<std::string> {
                    if (!c.feature)
                        return EvaluationFailure{kNoFeature};
                    const char* name = geometryTypeName(c.feature->getType());
                    // A type without a name becomes the text "Unknown" here, whereas the type
                    // filters below treat it as no match.
                    return std::string(name ? name : "Unknown");
                }),
    VDR_BUILTIN("id", kFeature,
                [](Ctx c) -> Result<ExpressionValue> {
                    if (!c.feature)
                        return EvaluationFailure{kNoFeature};
                    // A feature without an id gives a null value and not a failure.
                    return identifierValue(c.feature->getID());
                }),
    VDR_BUILTIN("feature-state", kFeature,
                [](Ctx c, Str key) -> Result<ExpressionValue> {
                    // Absent state is normal and gives a default value, where a missing feature
                    // would make get fail. The caller can't tell absent state from an absent key.
                    if (!c.featureState)
                        return ExpressionValue();
                    auto it = c.featureState->find(key);
                    return it != c.featureState->end() ? toExpressionValue(it->second) : ExpressionValue();
                }),

    // Legacy filters.
    VDR_BUILTIN("filter-==", kFeature,
                [](Ctx c, Str key, Val v) -> Result<bool> {
                    if (!c.feature)
                        return false;
                    const FeatureValue* value = c.feature->findValue(key);
                    // The pointer is tested first, so a missing key is false even when v is null:
                    // absent doesn't equal null.
                    return value && equalsAsExpressionValue(*value, v);
                }),
    VDR_BUILTIN("filter-id-==", kFeature,
                [](Ctx c, Val v) -> Result<bool> {
                    if (!c.feature)
                        return false;
                    // Both sides are compared as expression values, so an integer id 5 equals the
                    // number 5, while a text id "5" does not.
                    return identifierValue(c.feature->getID()) == v;
                }),
    VDR_BUILTIN("filter-type-==", kFeature,
                [](Ctx c, Str type) -> Result<bool> {
                    if (!c.feature)
                        return false;
                    const char* name = geometryTypeName(c.feature->getType());
                    // A type without a name matches nothing, not even the text "Unknown" that
                    // geometry-type returns for it.
                    return name && type == std::string_view(name);
                }),
    VDR_BUILTIN("filter-<", kFeature,
                [](Ctx c, Str key, double v) -> Result<bool> {
                    // The type of the operand picks the overload, and a property of the other kind
                    // compares as false. A filter and its opposite can thus both be false: for a
                    // text property and the operand 5, filter-< and filter->= both fail, so one
                    // can't be rewritten as the negation of the other.
                    return compareOptional(propertyNumber(c, key), v, std::less<>());
                }),
    VDR_BUILTIN("filter-<", kFeature,
                [](Ctx c, Str key, Str v) -> Result<bool> {
                    // Text is ordered byte by byte and not by numeric value, so "10" is less than
                    // "9".
                    return compareOptional(propertyString(c, key), v, std::less<>());
                }),
    VDR_BUILTIN("filter->", kFeature,
                [](Ctx c, Str key, double v) -> Result<bool> {
                    return compareOptional(propertyNumber(c, key), v, std::greater<>());
                }),
    VDR_BUILTIN("filter->", kFeature,
                [](Ctx c, Str key, Str v) -> Result<bool> {
                    return compareOptional(propertyString(c, key), v, std::greater<>());
                }),
    VDR_BUILTIN("filter-<=", kFeature,
                [](Ctx c, Str key, double v) -> Result<bool> {
                    return compareOptional(propertyNumber(c, key), v, std::less_equal<>());
                }),
    VDR_BUILTIN("filter-<=", kFeature,
                [](Ctx c, Str key, Str v) -> Result<bool> {
                    return compareOptional(propertyString(c, key), v, std::less_equal<>());
                }),
    VDR_BUILTIN("filter->=", kFeature,
                [](Ctx c, Str key, double v) -> Result<bool> {
                    return compareOptional(propertyNumber(c, key), v, std::greater_equal<>());
                }),
    VDR_BUILTIN("filter->=", kFeature,
                [](Ctx c, Str key, Str v) -> Result<bool> {
                    return compareOptional(propertyString(c, key), v, std::greater_equal<>());
                }),
    VDR_BUILTIN("filter-id-<", kFeature,
                [](Ctx c, double v) -> Result<bool> { return compareOptional(idNumber(c), v, std::less<>()); }),
    VDR_BUILTIN("filter-id-<", kFeature,
                [](Ctx c, Str v) -> Result<bool> { return compareOptional(idString(c), v, std::less<>()); }),
    VDR_BUILTIN("filter-id->", kFeature,
                [](Ctx c, double v) -> Result<bool> { return compareOptional(idNumber(c), v, std::greater<>()); }),
    VDR_BUILTIN("filter-id->", kFeature,
                [](Ctx c, Str v) -> Result<bool> { return compareOptional(idString(c), v, std::greater<>()); }),
    VDR_BUILTIN("filter-id-<=", kFeature,
                [](Ctx c, double v) -> Result<bool> { return compareOptional(idNumber(c), v, std::less_equal<>()); }),
    VDR_BUILTIN("filter-id-<=", kFeature,
                [](Ctx c, Str v) -> Result<bool> { return compareOptional(idString(c), v, std::less_equal<>()); }),
    VDR_BUILTIN(
        "filter-id->=", kFeature,
        [](Ctx c, double v) -> Result<bool> { return compareOptional(idNumber(c), v, std::greater_equal<>()); }),
    VDR_BUILTIN("filter-id->=", kFeature,
                [](Ctx c, Str v) -> Result<bool> { return compareOptional(idString(c), v, std::greater_equal<>()); }),
    VDR_BUILTIN("filter-has", kFeature,
                [](Ctx c, Str key) -> Result<bool> { return c.feature && c.feature->findValue(key); }),
    VDR_BUILTIN("filter-has-id", kFeature,
                [](Ctx c) -> Result<bool> { return c.feature && !c.feature->getID().is<NullValue>(); }),
    VDR_BUILTIN("filter-type-in", kFeature,
                [](Ctx c, const Strings& types) -> Result<bool> {
                    if (!c.feature)
                        return false;
                    const char* name = geometryTypeName(c.feature->getType());
                    if (!name)
                        return false;
                    // The view is made once, ahead of the loop, so the length of the name isn't
                    // measured again for each candidate.
                    const std::string_view wanted(name);
                    for (const std::string& type : types) {
                        if (type == wanted)
                            return true;
                    }
                    return false;
                }),
    VDR_BUILTIN("filter-id-in", kFeature,
                [](Ctx c, const Values& ids) -> Result<bool> {
                    if (!c.feature)
                        return false;
                    const ExpressionValue id = identifierValue(c.feature->getID());
                    // An empty list finds nothing and gives false. The id was converted once
                    // above, not for each comparison.
                    return std::find(ids.begin(), ids.end(), id) != ids.end();
                }),
    VDR_BUILTIN("filter-in", kFeature,
                [](Ctx c, const Values& values) -> Result<bool> {
                    // The first value is the key and the others are candidates, so with fewer than
                    // two there is nothing to match. The values "class", "a", "b" ask whether the
                    // property class equals "a" or "b".
                    if (!c.feature || values.size() < 2)
                        return false;
                    auto it = values.begin();
                    // The variadic list has one element type for key and candidates alike, so that
                    // the key is text can only be checked here. Any other kind gives false.
                    const auto* key = (*it).getIf<std::string>();
                    if (!key)
                        return false;
                    const FeatureValue* property = c.feature->findValue(*key);
                    if (!property)
                        return false;
                    // The first increment steps over the key, so it is not compared as a
                    // candidate.
                    for (++it; it != values.end(); ++it) {
                        if (equalsAsExpressionValue(*property, *it))
                            return true;
                    }
                    return false;
                }),
};

#undef VDR_BUILTIN

// Sorts by hash, then by name in case two names share a hash, then by source line. The last key is
// needed because std::sort may reorder equal elements; with it, the two-argument "-" stays ahead
// of the one-argument form. EntryLess must follow the same first two keys, or the binary search
// would miss entries.
constexpr bool definitionLess(const Definition& a, const Definition& b) {
    if (a.hash != b.hash)
        return a.hash < b.hash;
    const std::string_view an(a.name), bn(b.name);
    if (an != bn)
        return an < bn;
    return a.order < b.order;  // overloads keep the order they are tried in
}

constexpr std::size_t kCount = std::size(definitions);
// Has to be updated with each row added or removed, so a row lost by accident stops the build.
static_assert(kCount == 73, "the builtin table has 73 entries");

// Sorts a copy, as the definitions are constant, and then keeps only the name, signature function
// and hash. It runs at compile time, so a lookup never has to wait for the table to be prepared.
constexpr std::array<BuiltinFunctionEntry, kCount> makeTable() {
    std::array<Definition, kCount> sorted{};
    for (std::size_t i = 0; i < kCount; ++i)
        sorted[i] = definitions[i];
    std::sort(sorted.begin(), sorted.end(), definitionLess);
    std::array<BuiltinFunctionEntry, kCount> table{};
    for (std::size_t i = 0; i < kCount; ++i)
        table[i] = {sorted[i].name, sorted[i].definition, sorted[i].hash};
    return table;
}

// Constant and of static storage, so the entry pointers handed out below stay valid for the whole
// run.
constexpr std::array<BuiltinFunctionEntry, kCount> table = makeTable();

// Compares an entry with a bare key in both directions, because lower_bound passes the entry first
// and upper_bound passes the key first. The source order is left out, so all overloads of a name
// count as equal to its key and fall into one range.
struct EntryLess {
    bool operator()(const BuiltinFunctionEntry& e, std::pair<std::uint32_t, std::string_view> key) const {
        if (e.hash != key.first)
            return e.hash < key.first;
        return std::string_view(e.name) < key.second;
    }
    bool operator()(std::pair<std::uint32_t, std::string_view> key, const BuiltinFunctionEntry& e) const {
        if (key.first != e.hash)
            return key.first < e.hash;
        return key.second < std::string_view(e.name);
    }
};

}  // namespace

BuiltinOverloads findBuiltinFunction(std::string_view name) {
    const std::pair<std::uint32_t, std::string_view> key{fnv1a(name), name};
    // The second search starts at first, since nothing before it can match. For "-" the range
    // holds two entries; for an unknown name both searches stop at the same place and the range is
    // empty.
    const auto* first = std::lower_bound(table.begin(), table.end(), key, EntryLess());
    const auto* last = std::upper_bound(first, table.end(), key, EntryLess());
    return {first, last};
}

bool isBuiltinFunction(std::string_view name) {
    const auto [first, last] = findBuiltinFunction(name);
    return first != last;
}

// Walking from here goes in hash order, not in the order of the definitions, and meets an
// overloaded name once for each of its overloads, side by side.
const BuiltinFunctionEntry* builtinFunctionsBegin() {
    return table.data();
}

// Points one past the last entry, so it marks the end and must not be dereferenced.
const BuiltinFunctionEntry* builtinFunctionsEnd() {
    return table.data() + table.size();
}

}  // namespace vdr::style
