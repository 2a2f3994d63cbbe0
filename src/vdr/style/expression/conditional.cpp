/*
 * Parses and evaluates element access, short-circuit logic, branching and fallback. Each parse
 * function passes its arguments to the parser with the type it expects, returns null when one
 * fails, and gives the parsed children to the new node, which merges their dependencies.
 * Evaluation hands a child's failure on as an outcome. The logic operators add a boolean path
 * where a false return means that no answer was obtained, and the outcome path then finds the
 * value or the failure. Where no specific type is expected, case and coalesce take the type of
 * their first output or argument.
 */
#include <vdr/style/expression/conditional.hpp>

#include <vdr/style/expression/comparison.hpp>
#include <vdr/style/expression/filter_shortcut.hpp>
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/operand.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/string.hpp>

#include <cmath>

namespace vdr::style {

using conversion::ConvertibleValue;
using Kind = ExpressionType::Kind;

namespace {

// The expected type of a parse when it is known and not value.
std::optional<ExpressionType> outputTypeOf(const ExpressionParser& parser) {
    // An expected value type is treated as no expectation, so that the first output or argument
    // can fix a more specific type.
    const auto& expected = parser.getExpected();
    if (expected && !expected->is(Kind::Value))
        return expected;
    return std::nullopt;
}

// An input that is not an array has no item type; type::Error marks that.
ExpressionType itemTypeOf(const ExpressionType& arrayType) {
    return arrayType.isArray() ? arrayType.array().itemType : type::Error;
}

}  // namespace

// --- at --------------------------------------------------------------------------

AtExpression::AtExpression(std::unique_ptr<Expression> index_, std::unique_ptr<Expression> input_)
    : Expression(ExpressionKind::At, itemTypeOf(input_->type), index_->dependencies | input_->dependencies),
      index(std::move(index_)),
      input(std::move(input_)) {}

std::unique_ptr<Expression> AtExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    if (length != 3) {
        // The length includes the operator name, hence the subtraction.
        parser.addError("Expected 2 arguments, but found " + util::toString(length - 1) + " instead.");
        return nullptr;
    }
    auto index = parser.parseArgument(value.arrayMember(1), 1, type::Number);
    // The type expected of the result becomes the item type asked of the array: where a number is
    // expected, the input must be an array of numbers. With no expectation the items may be any
    // value.
    const ExpressionType item = parser.getExpected() ? *parser.getExpected() : type::Value;
    // Both arguments are parsed so that both report their errors.
    auto input = parser.parseArgument(value.arrayMember(2), 2, type::Array(item));
    if (!index || !input)
        return nullptr;
    return std::make_unique<AtExpression>(std::move(index), std::move(input));
}

// Both operands are evaluated before either is checked, and the index failure is reported first if
// both fail.
EvaluationOutcome AtExpression::evaluate(const EvaluationContext& context) const {
    EvaluationOutcome i = index->evaluate(context);
    EvaluationOutcome a = input->evaluate(context);
    if (!i)
        return i;
    if (!a)
        return a;
    // The three tests must come before the cast to std::size_t, which is undefined for a negative
    // or NaN double. With three items, -1 and 3 are out of bounds, while 1.5 fails the integer
    // test. NaN passes both bounds tests, as its comparisons are false, and is caught by the
    // integer test because it differs from its own floor.
    const double position = i.value().getDouble();
    const auto& array = a.value().getArray();
    if (position < 0)
        return EvaluationFailure{"Array index out of bounds: " + util::toString(position) + " < 0."};
    if (position >= double(array.size())) {
        // The size is made signed before 1 is taken off, so index 0 into an empty array reports "0
        // > -1" instead of a wrapped huge number.
        return EvaluationFailure{"Array index out of bounds: " + util::toString(position) + " > " +
                                 util::toString(std::int64_t(array.size()) - 1) + "."};
    }
    if (position != std::floor(position)) {
        return EvaluationFailure{"Array index must be an integer, but found " + util::toString(position) + " instead."};
    }
    return array[std::size_t(position)];
}

void AtExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitor(*index);
    visitor(*input);
}

bool AtExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::At)
        return false;
    const auto& o = static_cast<const AtExpression&>(other);
    return index->equals(*o.index) && input->equals(*o.input);
}

// --- any / all ---------------------------------------------------------------------

template <bool IsAny>
LogicalExpression<IsAny>::LogicalExpression(ExpressionList inputs_)
    : Expression(IsAny ? ExpressionKind::Any : ExpressionKind::All, type::Boolean, dependenciesOf(inputs_)),
      inputs(std::move(inputs_)) {
    // Prepares one entry for each input, in the same order, so that readInput can use one index
    // for both lists. The entries hold plain pointers to nodes owned by inputs, which must
    // therefore keep its nodes. If no input has a shortcut or is a comparison, the list is
    // cleared, and an empty list sends evaluation straight to inputs.
    bool any = false;
    for (const auto& input : inputs) {
        DirectInput read;
        read.node = input.get();
        if (input->kind == ExpressionKind::FunctionCall)
            read.shortcut = static_cast<const FunctionCallExpression&>(*input).filterShortcut();
        if (input->kind == ExpressionKind::Comparison)
            read.comparison = static_cast<const ComparisonExpression*>(input.get());
        direct.push_back(read);
        any = any || read.shortcut || read.comparison;
    }
    if (!any)
        direct.clear();
}

// No arguments at all is accepted: the loops in evaluation then do not run, so "any" gives false
// and "all" gives true.
template <bool IsAny>
std::unique_ptr<Expression> LogicalExpression<IsAny>::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    ExpressionList inputs;
    const std::uint32_t length = value.arrayLength();
    for (std::uint32_t i = 1; i < length; ++i) {
        auto input = parser.parseArgument(value.arrayMember(i), i, type::Boolean);
        if (!input)
            return nullptr;
        inputs.push_back(std::move(input));
    }
    return std::make_unique<LogicalExpression<IsAny>>(std::move(inputs));
}

// Returns whether a boolean was obtained; flag holds the input's value only after a true return.
template <bool IsAny>
bool LogicalExpression<IsAny>::readInput(const EvaluationContext& context, std::size_t i, bool& flag) const {
    if (!direct.empty()) {
        const DirectInput& read = direct[i];
        // Without a feature the general path gives the builtin's own answer.
        if (read.shortcut && context.feature) {
            flag = read.shortcut->test(*context.feature);
            return true;
        }
        if (read.comparison)
            return read.comparison->readBool(context, flag);
    }
    return inputs[i]->evaluateBool(context, flag);
}

// Stops at the first input that decides the result, so later inputs are not evaluated and their
// failures go unseen. For "any", a true input followed by a failing one gives true, while the
// reverse order returns the failure.
template <bool IsAny>
EvaluationOutcome LogicalExpression<IsAny>::evaluate(const EvaluationContext& context) const {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Expression& input = *inputs[i];
        bool flag;
        if (!readInput(context, i, flag)) {
            // Evaluated again only to hand on its failure.
            EvaluationOutcome held = evaluateThroughOutcomes(input, context);
            if (!held)
                return held;
            // The second evaluation can succeed. A nested any or all, for example, declines
            // evaluateBool whenever throughOutcomes is set, yet its evaluate still gives a value.
            flag = held.value().getBool();
        }
        // The deciding value equals IsAny: true ends "any" and false ends "all". If no input
        // decides, the result is the opposite.
        if (flag == IsAny)
            return IsAny;
    }
    return !IsAny;
}

// A false return leaves result unset and tells the caller to use outcomes.
template <bool IsAny>
bool LogicalExpression<IsAny>::evaluateBool(const EvaluationContext& context, bool& result) const {
    // Declining at once keeps the whole subtree on the outcome path that the context asks for.
    if (context.throughOutcomes)
        return false;
    // The feature is tested once here, because each shortcut in the loop dereferences it.
    if (context.feature && !direct.empty()) {
        // One pass over the prepared inputs, in order, as readInput reads them.
        for (const DirectInput& read : direct) {
            bool flag;
            if (read.shortcut) {
                flag = read.shortcut->test(*context.feature);
            } else if (!(read.comparison ? read.comparison->readBool(context, flag)
                                         : read.node->evaluateBool(context, flag))) {
                return false;
            }
            if (flag == IsAny) {
                result = IsAny;
                return true;
            }
        }
        result = !IsAny;
        return true;
    }
    // Reached without a feature or without prepared inputs; readInput sorts out both cases for
    // each input.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        bool flag;
        if (!readInput(context, i, flag))
            return false;
        if (flag == IsAny) {
            result = IsAny;
            return true;
        }
    }
    result = !IsAny;
    return true;
}

// Any and all have different kinds, so matching kinds guarantee that the cast names the right
// instantiation.
template <bool IsAny>
bool LogicalExpression<IsAny>::equals(const Expression& other) const {
    return other.kind == kind && listsEqual(inputs, static_cast<const LogicalExpression<IsAny>&>(other).inputs);
}

// The template members are defined in this source, so both instantiations must be emitted here for
// other sources to link against.
template class LogicalExpression<true>;
template class LogicalExpression<false>;

// --- case ----------------------------------------------------------------------------

CaseExpression::CaseExpression(ExpressionType type_, std::vector<Branch> branches_,
                               std::unique_ptr<Expression> otherwise_)
    : Expression(ExpressionKind::Case, std::move(type_),
                 [&] {
                     // Runs while the base is being initialised, before the branches and the
                     // fallback are moved into the members, so it can still read the parameters.
                     std::uint32_t bits = otherwise_->dependencies;
                     for (const auto& [condition, output] : branches_) {
                         bits |= condition->dependencies | output->dependencies;
                     }
                     return bits;
                 }()),
      branches(std::move(branches_)),
      otherwise(std::move(otherwise_)) {}

std::unique_ptr<Expression> CaseExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    if (length <= 3) {
        parser.addError("Expected at least 3 arguments, but found only " + util::toString(length - 1) + ".");
        return nullptr;
    }
    // The name, the pairs and the fallback add up to an even length. With length 6, the pairs are
    // members 1 and 2, then 3 and 4, and the fallback is member 5. Length 5 would leave a
    // condition without an output.
    if (length % 2 == 1) {
        parser.addError("Expected an odd number of arguments");
        return nullptr;
    }
    std::optional<ExpressionType> outputType = outputTypeOf(parser);
    std::vector<Branch> branches;
    for (std::uint32_t i = 2; i < length; i += 2) {
        auto condition = parser.parseArgument(value.arrayMember(i - 1), i - 1, type::Boolean);
        if (!condition)
            return nullptr;
        auto output = parser.parseArgument(value.arrayMember(i), i, outputType);
        if (!output)
            return nullptr;
        // Without an expected type, the first output sets the one that later outputs and the
        // fallback are parsed against. The length check guarantees at least one pair, so
        // outputType is set when it is dereferenced below.
        if (!outputType)
            outputType = output->type;
        branches.emplace_back(std::move(condition), std::move(output));
    }
    auto otherwise = parser.parseArgument(value.arrayMember(length - 1), length - 1, outputType);
    if (!otherwise)
        return nullptr;
    return std::make_unique<CaseExpression>(*outputType, std::move(branches), std::move(otherwise));
}

// Conditions are tried in order and just the chosen output is evaluated. A failing condition ends
// the search with its failure; it does not count as false.
EvaluationOutcome CaseExpression::evaluate(const EvaluationContext& context) const {
    for (const auto& [condition, output] : branches) {
        EvaluationOutcome test = condition->evaluate(context);
        if (!test)
            return test;
        if (test.value().getBool())
            return output->evaluate(context);
    }
    return otherwise->evaluate(context);
}

void CaseExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    for (const auto& [condition, output] : branches) {
        visitor(*condition);
        visitor(*output);
    }
    visitor(*otherwise);
}

bool CaseExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::Case)
        return false;
    const auto& o = static_cast<const CaseExpression&>(other);
    if (!otherwise->equals(*o.otherwise) || branches.size() != o.branches.size())
        return false;
    // The sizes are known to match here, so one index is valid for both lists.
    for (std::size_t i = 0; i < branches.size(); ++i) {
        if (!branches[i].first->equals(*o.branches[i].first) || !branches[i].second->equals(*o.branches[i].second)) {
            return false;
        }
    }
    return true;
}

// Gathers the outputs of all branches and of the fallback, whatever the conditions are. A value
// that several outputs share appears more than once.
std::vector<std::optional<ExpressionValue>> CaseExpression::possibleOutputValues() const {
    std::vector<std::optional<ExpressionValue>> result;
    for (const auto& branch : branches) {
        auto values = branch.second->possibleOutputValues();
        result.insert(result.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    }
    auto values = otherwise->possibleOutputValues();
    result.insert(result.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    return result;
}

// --- coalesce ------------------------------------------------------------------------

CoalesceExpression::CoalesceExpression(ExpressionType type_, ExpressionList args_)
    : Expression(ExpressionKind::Coalesce, std::move(type_), dependenciesOf(args_)), args(std::move(args_)) {}

std::unique_ptr<Expression> CoalesceExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    if (length < 2) {
        parser.addError("Expected at least one argument.");
        return nullptr;
    }
    std::optional<ExpressionType> outputType = outputTypeOf(parser);
    ExpressionList args;
    for (std::uint32_t i = 1; i < length; ++i) {
        // Annotations are omitted so that an argument yielding null can pass that null to
        // evaluate, which moves on to the next one. An inserted assertion could turn it into a
        // failure.
        auto arg = parser.parseArgument(value.arrayMember(i), i, outputType, TypeAnnotationOption::Omit);
        if (!arg)
            return nullptr;
        if (!outputType)
            outputType = arg->type;
        args.push_back(std::move(arg));
    }
    // As no annotations were added, an argument's type may not fit the expected one. The node is
    // then typed as value, so that it does not promise a type its arguments may not deliver.
    bool mismatch = false;
    if (const auto& expected = parser.getExpected()) {
        for (const auto& arg : args)
            mismatch = mismatch || checkTypeMatch(*expected, arg->type).has_value();
    }
    return std::make_unique<CoalesceExpression>(mismatch ? type::Value : *outputType, std::move(args));
}

// Returns the first argument that is neither null nor, for an image type, an unavailable image. A
// failure is returned at once and is not skipped like null.
EvaluationOutcome CoalesceExpression::evaluate(const EvaluationContext& context) const {
    EvaluationOutcome result = ExpressionValue();
    std::optional<std::string> firstMissingImage;
    for (std::size_t i = 0; i < args.size(); ++i) {
        result = args[i]->evaluate(context);
        if (!result)
            return result;
        const ExpressionValue& value = result.value();
        if (type.is(Kind::ResolvedImage)) {
            if (const auto* image = value.getIf<ResolvedImage>(); image && !image->isAvailable()) {
                // The first missing image is remembered for the case that the last argument is
                // missing too: with "a" and "b" both unavailable, the result is "a", marked
                // unavailable. If "b" is available, it is returned instead.
                if (!firstMissingImage)
                    firstMissingImage = image->id();
                if (i + 1 == args.size())
                    return ExpressionValue(ResolvedImage(*firstMissingImage, false));
                continue;
            }
        }
        if (!value.is<NullValue>())
            return result;
    }
    return result;
}

bool CoalesceExpression::equals(const Expression& other) const {
    return other.kind == ExpressionKind::Coalesce &&
           listsEqual(args, static_cast<const CoalesceExpression&>(other).args);
}

}  // namespace vdr::style
