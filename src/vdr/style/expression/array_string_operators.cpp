/*
 * Implements the membership, position, length and slicing operators over arrays and strings.
 * Parsing checks the argument count and builds the child expressions; membership and length also
 * reject unsuitable static types there, while the other two leave types to evaluation. Evaluation
 * runs the children, returns a child's failure unchanged, and then chooses the array or string
 * branch from the actual value. Positions arrive as doubles and go through shared helpers that
 * truncate and saturate them. Constructors combine the children's dependency bits in the base
 * initializer, which runs before the children are moved into members.
 */
#include <vdr/style/expression/array_string_operators.hpp>

#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/string.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vdr::style {

using conversion::ConvertibleValue;
using Kind = ExpressionType::Kind;

namespace {

// Names the runtime type of a value for failure messages, as opposed to the static type that parse
// reports.
std::string typeText(const ExpressionValue& value) {
    return toString(valueTypeOf(value));
}

// Lets the constructors merge an optional child's dependencies; a missing child adds no bits.
std::uint32_t bitsOf(const std::unique_ptr<Expression>& e) {
    return e ? e->dependencies : 0;
}

// Two absent children are equal, and an absent one never equals a present one. The first test
// guarantees that b is set whenever a is.
bool optionalEqual(const std::unique_ptr<Expression>& a, const std::unique_ptr<Expression>& b) {
    if (bool(a) != bool(b))
        return false;
    return !a || a->equals(*b);
}

// Truncation toward zero into a signed 32-bit integer; beyond the range the
// nearest limit, NaN 0.
std::int32_t toInt32(double x) {
    // NaN and out-of-range values must be dealt with before the cast, since converting a double
    // that does not fit the integer type is undefined behaviour. 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

// Like toInt32, but negative values become 0, so a start position of -3 means the beginning, not
// three from the end.
std::uint32_t toUint32(double x) {
    if (std::isnan(x) || x <= 0)
        return 0;
    if (x >= 4294967295.0)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

bool isArrayType(const ExpressionType& t) {
    return t.isArray();
}

}  // namespace

// --- in ------------------------------------------------------------------------------

InExpression::InExpression(std::unique_ptr<Expression> needle_, std::unique_ptr<Expression> haystack_)
    : Expression(ExpressionKind::In, type::Boolean, needle_->dependencies | haystack_->dependencies),
      needle(std::move(needle_)),
      haystack(std::move(haystack_)) {}

std::unique_ptr<Expression> InExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    // The array length includes the operator itself at index 0, which is why messages report
    // length - 1 arguments.
    if (length != 3) {
        parser.addError("Expected 2 arguments, but found " + util::toString(length - 1) + " instead.");
        return nullptr;
    }
    auto needle = parser.parseArgument(value.arrayMember(1), 1, type::Value);
    if (!needle)
        return nullptr;
    auto haystack = parser.parseArgument(value.arrayMember(2), 2, type::Value);
    if (!haystack)
        return nullptr;
    const Kind n = needle->type.kind();
    // A needle of static type Value passes because its real type is known only at evaluation,
    // where it is checked again.
    if (n != Kind::Boolean && n != Kind::String && n != Kind::Number && n != Kind::Null && n != Kind::Value) {
        parser.addError("Expected first argument to be of type boolean, string or number, but found " +
                        toString(needle->type) + " instead.");
        return nullptr;
    }
    const Kind h = haystack->type.kind();
    // The haystack gets the same treatment: Value is let through here and settled in evaluate.
    if (!isArrayType(haystack->type) && h != Kind::String && h != Kind::Null && h != Kind::Value) {
        parser.addError("Expected second argument to be of type array or string, but found " +
                        toString(haystack->type) + " instead.");
        return nullptr;
    }
    return std::make_unique<InExpression>(std::move(needle), std::move(haystack));
}

EvaluationOutcome InExpression::evaluate(const EvaluationContext& context) const {
    // The haystack is evaluated first, so when both children fail its failure is the one returned.
    EvaluationOutcome h = haystack->evaluate(context);
    if (!h)
        return h;
    EvaluationOutcome n = needle->evaluate(context);
    if (!n)
        return n;
    const ExpressionValue& item = n.value();
    const ExpressionValue& in = h.value();
    if (!item.is<bool>() && !item.is<std::string>() && !item.is<double>() && !item.is<NullValue>()) {
        return EvaluationFailure{"Expected first argument to be of type boolean, string or number, but found " +
                                 typeText(item) + " instead."};
    }
    if (!in.is<ExpressionValueArray>() && !in.is<std::string>() && !in.is<NullValue>()) {
        return EvaluationFailure{"Expected second argument to be of type array or string, but found " + typeText(in) +
                                 " instead."};
    }
    // Null on either side gives false, so a null needle is not found even in an array that holds
    // null. This comes after the type checks, so an array needle still fails against a null
    // haystack.
    if (item.is<NullValue>() || in.is<NullValue>())
        return false;
    // A string haystack is searched for the needle's text form, so numbers and booleans can match
    // inside it. An empty needle string is found in any string.
    if (const auto* text = in.getIf<std::string>())
        return text->find(toString(item)) != std::string::npos;
    const auto& array = in.getArray();
    // Array members are compared as whole values, with no conversion to text as in the string
    // case.
    return std::find(array.begin(), array.end(), item) != array.end();
}

void InExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitor(*needle);
    visitor(*haystack);
}

bool InExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::In)
        return false;
    // The kind test above makes this downcast valid; the other equals methods here rely on the
    // same order.
    const auto& o = static_cast<const InExpression&>(other);
    return needle->equals(*o.needle) && haystack->equals(*o.haystack);
}

// --- index-of --------------------------------------------------------------------------

IndexOfExpression::IndexOfExpression(std::unique_ptr<Expression> needle_, std::unique_ptr<Expression> haystack_,
                                     std::unique_ptr<Expression> fromIndex_)
    : Expression(ExpressionKind::IndexOf, type::Number,
                 needle_->dependencies | haystack_->dependencies | bitsOf(fromIndex_)),
      needle(std::move(needle_)),
      haystack(std::move(haystack_)),
      fromIndex(std::move(fromIndex_)) {}

std::unique_ptr<Expression> IndexOfExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    if (length != 3 && length != 4) {
        parser.addError("Expected 2 or 3 arguments, but found " + util::toString(length - 1) + " instead.");
        return nullptr;
    }
    // Both arguments are parsed before either is tested, so a failure in the first does not keep
    // the second from being parsed. No static types are checked here; evaluate does that.
    auto needle = parser.parseArgument(value.arrayMember(1), 1);
    auto haystack = parser.parseArgument(value.arrayMember(2), 2);
    std::unique_ptr<Expression> fromIndex;
    if (length == 4)
        fromIndex = parser.parseArgument(value.arrayMember(3), 3);
    if (!needle || !haystack)
        return nullptr;
    return std::make_unique<IndexOfExpression>(std::move(needle), std::move(haystack), std::move(fromIndex));
}

EvaluationOutcome IndexOfExpression::evaluate(const EvaluationContext& context) const {
    // Here the needle goes first, the reverse of InExpression, so its failure wins when both
    // children fail.
    EvaluationOutcome n = needle->evaluate(context);
    if (!n)
        return n;
    EvaluationOutcome h = haystack->evaluate(context);
    if (!h)
        return h;
    const ExpressionValue& item = n.value();
    // Null is a legitimate needle here: it is compared with array members, or searched for as the
    // text "null" in a string.
    if (!item.is<bool>() && !item.is<std::string>() && !item.is<double>() && !item.is<NullValue>()) {
        return EvaluationFailure{"Expected first argument to be of type boolean, string, number or null, but found " +
                                 typeText(item) + " instead."};
    }
    std::uint32_t from = 0;
    if (fromIndex) {
        EvaluationOutcome f = fromIndex->evaluate(context);
        if (!f)
            return f;
        if (!f.value().is<double>()) {
            return EvaluationFailure{"Expected third argument to be of type number, but found " + typeText(f.value()) +
                                     " instead."};
        }
        // The start position is truncated and negative or NaN values become 0: 2.7 starts at 2 and
        // -1 at 0.
        from = toUint32(f.value().getDouble());
    }
    const ExpressionValue& in = h.value();
    if (const auto* array = in.getIf<ExpressionValueArray>()) {
        // A start at or past the end skips the loop and gives -1. The result is an index into the
        // whole array, not an offset from the start position.
        for (std::size_t i = from; i < array->size(); ++i) {
            if ((*array)[i] == item)
                return double(i);
        }
        return -1.0;
    }
    if (const auto* text = in.getIf<std::string>()) {
        // The needle is turned into text by hand for each kind. The generic last case can only be
        // null, because the type check above has ruled out everything else.
        std::string search = item.match(
            [](const std::string& s) { return s; }, [](double d) { return util::toString(d); },
            [](bool b) { return std::string(b ? "true" : "false"); }, [](const auto&) { return std::string("null"); });
        // A start equal to the size is still allowed, so an empty needle is found there. Searching
        // "banana" for "an" from 2 gives 3.
        if (from > text->size())
            return -1.0;
        const auto position = text->find(search, from);
        return position == std::string::npos ? -1.0 : double(position);
    }
    return EvaluationFailure{"Expected second argument to be of type array or string, but found " + typeText(in) +
                             " instead."};
}

void IndexOfExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitor(*needle);
    visitor(*haystack);
    // The start position is the one optional child and is null when it was left out.
    if (fromIndex)
        visitor(*fromIndex);
}

bool IndexOfExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::IndexOf)
        return false;
    const auto& o = static_cast<const IndexOfExpression&>(other);
    return needle->equals(*o.needle) && haystack->equals(*o.haystack) && optionalEqual(fromIndex, o.fromIndex);
}

// --- length ------------------------------------------------------------------------------

LengthExpression::LengthExpression(std::unique_ptr<Expression> input_)
    : Expression(ExpressionKind::Length, type::Number, input_->dependencies), input(std::move(input_)) {}

std::unique_ptr<Expression> LengthExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    if (length != 2) {
        parser.addError("Expected one argument, but found " + util::toString(length - 1) + " instead.");
        return nullptr;
    }
    auto input = parser.parseArgument(value.arrayMember(1), 1);
    if (!input)
        return nullptr;
    // Null is not accepted here, unlike in the membership operator. A Value argument is decided at
    // evaluation.
    if (!isArrayType(input->type) && !input->type.is(Kind::String) && !input->type.is(Kind::Value)) {
        parser.addError("Expected argument of type string or array, but found " + toString(input->type) + " instead.");
        return nullptr;
    }
    return std::make_unique<LengthExpression>(std::move(input));
}

EvaluationOutcome LengthExpression::evaluate(const EvaluationContext& context) const {
    EvaluationOutcome value = input->evaluate(context);
    if (!value)
        return value;
    if (const auto* array = value.value().getIf<ExpressionValueArray>())
        return double(array->size());
    // Counts the chars of the std::string, the same unit in which index-of and slice express
    // string positions, so their results can be combined.
    if (const auto* text = value.value().getIf<std::string>())
        return double(text->size());
    return EvaluationFailure{"Expected value to be of type string or array, but found " + typeText(value.value()) +
                             " instead."};
}

bool LengthExpression::equals(const Expression& other) const {
    // The cast is reached only when the kind matches, thanks to the short-circuiting and.
    return other.kind == ExpressionKind::Length && input->equals(*static_cast<const LengthExpression&>(other).input);
}

// --- slice -------------------------------------------------------------------------------

SliceExpression::SliceExpression(std::unique_ptr<Expression> input_, std::unique_ptr<Expression> start_,
                                 std::unique_ptr<Expression> end_)
    : Expression(ExpressionKind::Slice, input_->type, input_->dependencies | start_->dependencies | bitsOf(end_)),
      input(std::move(input_)),
      start(std::move(start_)),
      end(std::move(end_)) {}

std::unique_ptr<Expression> SliceExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    if (length != 3 && length != 4) {
        parser.addError("Expected 2 or 3 arguments, but found " + util::toString(length - 1) + " instead.");
        return nullptr;
    }
    // Only the argument count is checked here; whether the input is sliceable and the positions
    // are numbers is decided by evaluate.
    auto input = parser.parseArgument(value.arrayMember(1), 1);
    auto start = parser.parseArgument(value.arrayMember(2), 2);
    std::unique_ptr<Expression> end;
    if (length == 4)
        end = parser.parseArgument(value.arrayMember(3), 3);
    if (!input || !start)
        return nullptr;
    return std::make_unique<SliceExpression>(std::move(input), std::move(start), std::move(end));
}

// Start is inclusive and end exclusive, and negative positions count back from the end. "hello"
// with start -3 and end -1 resolves to 2 and 4 and gives "ll". Both positions are evaluated and
// checked as numbers before the input's own kind is looked at.
EvaluationOutcome SliceExpression::evaluate(const EvaluationContext& context) const {
    EvaluationOutcome in = input->evaluate(context);
    if (!in)
        return in;
    EvaluationOutcome s = start->evaluate(context);
    if (!s)
        return s;
    if (!s.value().is<double>()) {
        return EvaluationFailure{"Expected value to be of type number, but found " + typeText(s.value()) + " instead."};
    }
    // Stands for "up to the end". An explicit end that saturates to the same limit in toInt32
    // means the same, as no position can be meant beyond it.
    constexpr std::int64_t kToEnd = std::numeric_limits<std::int32_t>::max();
    // Positions are held in 64 bits so that adding a length to a 32-bit position cannot overflow.
    std::int64_t to = kToEnd;
    if (end) {
        EvaluationOutcome e = end->evaluate(context);
        if (!e)
            return e;
        if (!e.value().is<double>()) {
            return EvaluationFailure{"Expected value to be of type number, but found " + typeText(e.value()) +
                                     " instead."};
        }
        to = toInt32(e.value().getDouble());
    }
    std::int64_t from = toInt32(s.value().getDouble());

    // Positions still negative after adding the length count from the beginning.
    auto resolve = [](std::int64_t position, std::int64_t length) {
        // With length 5, -2 becomes 3, while -10 becomes -5 and is then raised to 0.
        if (position < 0)
            position += length;
        return std::max<std::int64_t>(position, 0);
    };
    if (const auto* text = in.value().getIf<std::string>()) {
        const auto length = std::int64_t(text->size());
        from = resolve(from, length);
        // Returning here also keeps substr below from getting a start past the end, for which it
        // throws.
        if (from >= length)
            return ExpressionValue(std::string());
        to = to == kToEnd ? length : resolve(to, length);
        // An end at or before the start gives an empty string instead of a negative count, which
        // would turn into a huge one when cast to std::size_t.
        if (to <= from)
            return ExpressionValue(std::string());
        // The end is capped at the length before the subtraction; since from is below both, the
        // count is at least 1.
        return ExpressionValue(text->substr(std::size_t(from), std::size_t(std::min(to, length) - from)));
    }
    if (const auto* array = in.value().getIf<ExpressionValueArray>()) {
        const auto length = std::int64_t(array->size());
        if (to == kToEnd)
            to = length;
        from = resolve(from, length);
        to = resolve(to, length);
        // After this cap and the test below, 0 <= from < to <= length holds, which the iterator
        // arithmetic needs. Four members with start 1 and end -1 give the members at 1 and 2.
        to = std::min(to, length);
        if (from >= to)
            return ExpressionValue(ExpressionValueArray{});
        return ExpressionValue(ExpressionValueArray(array->begin() + from, array->begin() + to));
    }
    return EvaluationFailure{"Expected first argument to be of type array or string, but found " +
                             typeText(in.value()) + " instead."};
}

void SliceExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitor(*input);
    visitor(*start);
    // The end is visited only when it was given; a null pointer here means slicing to the end.
    if (end)
        visitor(*end);
}

bool SliceExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::Slice)
        return false;
    const auto& o = static_cast<const SliceExpression&>(other);
    // A slice without an end differs from one with an explicit end, even if both would evaluate to
    // the same value.
    return input->equals(*o.input) && start->equals(*o.start) && optionalEqual(end, o.end);
}

}  // namespace vdr::style
