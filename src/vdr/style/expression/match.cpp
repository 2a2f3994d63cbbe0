/*
 * Picks one of several outputs by looking up the input's value among string or integer labels.
 * parseMatchExpression settles one label type and one output type, then hands the branches to
 * build, which fills the table of a MatchExpression<T> and refuses duplicates. Evaluation has two
 * paths: if the constructor found a property key for a string match, keyedOutput reads the feature
 * directly; if not, the input is evaluated and looked up in branches. On both paths a value that
 * fits no label goes to otherwise.
 */
#include <vdr/style/expression/match.hpp>

#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/operand.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/tile_data.hpp>

#include <algorithm>
#include <cmath>

namespace vdr::style {

using conversion::ConvertibleValue;
using Kind = ExpressionType::Kind;
using MatchLabel = ostrel::util::variant<std::string, std::int64_t>;

namespace {

template <typename T>
std::uint32_t branchDependencies(const typename MatchExpression<T>::Branches& branches) {
    std::uint32_t bits = 0;
    for (const auto& [label, output] : branches)
        bits |= output->dependencies;
    return bits;
}

// Below this bound doubles represent each integer exactly, so a label keeps its value whichever
// number type it arrived in. The bound itself is excluded: 2^53 + 1 would round to the same
// double.
constexpr double kLimit = 9007199254740992.0;  // 2^53

// Converts one label to a string or a 64-bit integer. The first label sets labelType and later
// ones are checked against it, so a match cannot mix strings and numbers. The index is the
// argument position that errors point to.
std::optional<MatchLabel> parseBranchLabel(const ConvertibleValue& value, ExpressionParser& parser, std::size_t index,
                                           std::optional<ExpressionType>& labelType) {
    const auto tooLarge = [&] {
        parser.addError(
            "Branch labels must be integers no larger than " + util::toString(std::int64_t(9007199254740991)) + ".",
            index);
        return std::nullopt;
    };
    std::optional<MatchLabel> label;
    ExpressionType type;
    const auto generic = (value.isArray() || value.isObject() || value.isUndefined()) ? std::nullopt : value.toValue();
    if (!generic) {
        parser.addError("Branch labels must be numbers or strings.", index);
        return std::nullopt;
    }
    if (const auto* text = generic->getIf<std::string>()) {
        label = MatchLabel(*text);
        type = type::String;
    } else if (const auto* number = generic->getIf<double>()) {
        // Negated so that NaN, which fails the comparison, is rejected along with the infinities.
        if (!(std::fabs(*number) < kLimit))
            return tooLarge();
        if (std::floor(*number) != *number) {
            parser.addError("Numeric branch labels must be integer values.", index);
            return std::nullopt;
        }
        // Whole numbers end up as the same integer type, so 3.0 and 3 count as the same label.
        label = MatchLabel(std::int64_t(*number));
        type = type::Number;
    } else if (const auto* integer = generic->getIf<std::int64_t>()) {
        // Tested against both bounds instead of by absolute value, which would overflow for the
        // lowest 64-bit integer.
        if (*integer <= -std::int64_t(kLimit) || *integer >= std::int64_t(kLimit))
            return tooLarge();
        label = MatchLabel(*integer);
        type = type::Number;
    } else if (const auto* unsignedInteger = generic->getIf<std::uint64_t>()) {
        if (*unsignedInteger >= std::uint64_t(kLimit))
            return tooLarge();
        label = MatchLabel(std::int64_t(*unsignedInteger));
        type = type::Number;
    } else {
        parser.addError("Branch labels must be numbers or strings.", index);
        return std::nullopt;
    }
    if (labelType) {
        if (auto message = checkTypeMatch(*labelType, type)) {
            parser.addError(std::move(*message), index);
            return std::nullopt;
        }
    } else {
        labelType = type;
    }
    return label;
}

// A branch as written, kept until the label type is known and T can be chosen. The output is
// shared because a list such as [1, 2] files it under two keys.
struct ParsedBranch {
    std::vector<MatchLabel> labels;
    std::size_t index;
    std::shared_ptr<Expression> output;
};

template <typename T>
std::unique_ptr<Expression> build(const ExpressionType& type, std::unique_ptr<Expression> input,
                                  std::vector<ParsedBranch>& parsed, std::unique_ptr<Expression> otherwise,
                                  ExpressionParser& parser) {
    typename MatchExpression<T>::Branches branches;
    for (auto& branch : parsed) {
        for (auto& label : branch.labels) {
            // Reading the label as T relies on parseBranchLabel having held the labels to one
            // type. A repeat is caught within a list as well as across branches: for [1, 2], "a",
            // 2, "b" the second 2 is reported at index 4.
            if (!branches.emplace(label.template get<T>(), branch.output).second) {
                parser.addError("Branch labels must be unique.", branch.index);
                return nullptr;
            }
        }
    }
    return std::make_unique<MatchExpression<T>>(type, std::move(input), std::move(branches), std::move(otherwise));
}

FeatureValue labelValue(std::int64_t label) {
    return FeatureValue(label);
}
FeatureValue labelValue(const std::string& label) {
    return FeatureValue(label);
}

}  // namespace

template <typename T>
MatchExpression<T>::MatchExpression(ExpressionType type_, std::unique_ptr<Expression> input_, Branches branches_,
                                    std::unique_ptr<Expression> otherwise_)
    : Expression(ExpressionKind::Match, std::move(type_),
                 input_->dependencies | otherwise_->dependencies | branchDependencies<T>(branches_)),
      input(std::move(input_)),
      branches(std::move(branches_)),
      otherwise(std::move(otherwise_)) {
    // The property shortcut is set up for string labels alone, and the kind test is what permits
    // the static_cast.
    if constexpr (std::is_same_v<T, std::string>) {
        if (input->kind == ExpressionKind::FunctionCall)
            inputKey = static_cast<const FunctionCallExpression&>(*input).propertyKey();
        // Up to 8 labels are compared one after another; from 9 on the table is searched. The
        // output pointers in fewLabels do not own anything, so the outputs must stay in branches
        // for as long as the node lives.
        if (inputKey && branches.size() <= 8) {
            labelsInTurn = true;
            for (const auto& [label, output] : branches)
                fewLabels.emplace_back(label, output.get());
        }
    }
}

// Callers must have checked that inputKey is set. The result is not null: a missing property, a
// non-string value and an unlisted text all give otherwise.
template <typename T>
const Expression* MatchExpression<T>::keyedOutput(const TileDataFeature& feature) const {
    if constexpr (std::is_same_v<T, std::string>) {
        const FeatureValue* property = feature.findValue(*inputKey);
        const std::string* text = property ? property->getIf<std::string>() : nullptr;
        if (!text)
            return otherwise.get();
        if (labelsInTurn) {
            for (const auto& [label, output] : fewLabels) {
                if (label == *text)
                    return output;
            }
            return otherwise.get();
        }
        auto it = branches.find(*text);
        return it != branches.end() ? it->second.get() : otherwise.get();
    } else {
        return otherwise.get();
    }
}

// Returns false when no number was delivered. With throughOutcomes set it declines at once,
// leaving result untouched; without a property key or a feature the base class version takes over.
template <typename T>
bool MatchExpression<T>::evaluateNumber(const EvaluationContext& context, double& result) const {
    if (context.throughOutcomes)
        return false;
    if (!inputKey || !context.feature)
        return Expression::evaluateNumber(context, result);
    const Expression* output = keyedOutput(*context.feature);
    if (output->kind == ExpressionKind::Literal)
        return static_cast<const LiteralExpression&>(*output).evaluateNumber(context, result);
    return output->evaluateNumber(context, result);
}

// Follows the same steps as evaluateNumber, so the two should change together.
template <typename T>
bool MatchExpression<T>::evaluateBool(const EvaluationContext& context, bool& result) const {
    if (context.throughOutcomes)
        return false;
    if (!inputKey || !context.feature)
        return Expression::evaluateBool(context, result);
    // Constant outputs, as filters have, are read without a node call.
    const Expression* output = keyedOutput(*context.feature);
    if (output->kind == ExpressionKind::Literal)
        return static_cast<const LiteralExpression&>(*output).evaluateBool(context, result);
    return output->evaluateBool(context, result);
}

template <typename T>
EvaluationOutcome MatchExpression<T>::evaluate(const EvaluationContext& context) const {
    // Without a feature the general path reports the read's failure.
    if (inputKey && context.feature)
        return keyedOutput(*context.feature)->evaluate(context);
    EvaluationOutcome held;
    const ExpressionValue* value = evaluateOperand(*input, context, held);
    if (!value)
        return held;
    if constexpr (std::is_same_v<T, std::int64_t>) {
        // Labels are integers but evaluated numbers are doubles: 3.0 finds label 3, while 2.5 goes
        // to otherwise. The 9.2e18 limit lies just under 2^63 (about 9.22e18), so the cast to a
        // 64-bit integer stays defined.
        const auto* number = value->getIf<double>();
        // Only integral numbers inside the range of 64-bit integers can match a label.
        if (!number || std::floor(*number) != *number || !(std::fabs(*number) < 9.2e18)) {
            return otherwise->evaluate(context);
        }
        auto it = branches.find(std::int64_t(*number));
        return it != branches.end() ? it->second->evaluate(context) : otherwise->evaluate(context);
    } else {
        const auto* text = value->getIf<std::string>();
        if (!text)
            return otherwise->evaluate(context);
        auto it = branches.find(*text);
        return it != branches.end() ? it->second->evaluate(context) : otherwise->evaluate(context);
    }
}

// An output listed under several labels is visited once for each, so evaluationBound counts it
// repeatedly: a 3-node output shared by [1, 2] adds 6, short of the limit.
template <typename T>
void MatchExpression<T>::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitor(*input);
    for (const auto& [label, output] : branches)
        visitor(*output);
    visitor(*otherwise);
}

template <typename T>
bool MatchExpression<T>::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::Match)
        return false;
    // Both instantiations share the kind Match, so the cast is what tells string labels from
    // integer ones.
    const auto* o = dynamic_cast<const MatchExpression<T>*>(&other);
    if (!o || !input->equals(*o->input) || !otherwise->equals(*o->otherwise))
        return false;
    if (branches.size() != o->branches.size())
        return false;
    // By label lookup: the iteration order of two tables says nothing.
    for (const auto& [label, output] : branches) {
        auto it = o->branches.find(label);
        if (it == o->branches.end() || !output->equals(*it->second))
            return false;
    }
    return true;
}

template <typename T>
std::vector<std::optional<ExpressionValue>> MatchExpression<T>::possibleOutputValues() const {
    std::vector<std::optional<ExpressionValue>> result;
    auto append = [&](const Expression& e) {
        auto values = e.possibleOutputValues();
        result.insert(result.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    };
    for (const auto& [label, output] : branches)
        append(*output);
    append(*otherwise);
    return result;
}

// Table order is unspecified, so labels are sorted to keep the result stable. Grouping goes by the
// output's address: labels parsed from one list come together again, while equal but separate
// outputs stay apart. For example, [3, 1], "a", 2, "b" is written as [1, 3], "a", 2, "b".
template <typename T>
FeatureValue MatchExpression<T>::serialize() const {
    FeatureValueArray result{FeatureValue("match"), input->serialize()};
    std::vector<std::pair<T, const Expression*>> sorted;
    for (const auto& [label, output] : branches)
        sorted.emplace_back(label, output.get());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<const Expression*, std::vector<T>>> groups;
    for (const auto& [label, output] : sorted) {
        // A named copy: clang 14 cannot capture a structured binding.
        const Expression* const target = output;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == target; });
        if (it == groups.end()) {
            groups.emplace_back(output, std::vector<T>{label});
        } else {
            it->second.push_back(label);
        }
    }
    for (const auto& [output, labels] : groups) {
        if (labels.size() == 1) {
            result.push_back(labelValue(labels.front()));
        } else {
            FeatureValueArray list;
            for (const auto& label : labels)
                list.push_back(labelValue(label));
            result.emplace_back(std::move(list));
        }
        result.push_back(output->serialize());
    }
    result.push_back(otherwise->serialize());
    return result;
}

// The member templates are defined in this source file, so these two instantiations are the ones
// other sources can link to.
template class MatchExpression<std::int64_t>;
template class MatchExpression<std::string>;

// Branches are parsed ahead of the input and the fallback, because they settle the label type the
// input is checked against and the output type the fallback is parsed with.
std::unique_ptr<Expression> parseMatchExpression(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    // The shortest form has five elements: operator, input, label, output, fallback. Further
    // branches add two each, so the length stays odd.
    if (length <= 4) {
        parser.addError("Expected at least 4 arguments, but found only " + util::toString(length - 1) + ".");
        return nullptr;
    }
    if (length % 2 == 0) {
        parser.addError("Expected an even number of arguments.");
        return nullptr;
    }
    // An expected type of Value is left out, so that the first output sets the type for the
    // outputs after it.
    std::optional<ExpressionType> outputType;
    if (parser.getExpected() && !parser.getExpected()->is(Kind::Value))
        outputType = parser.getExpected();
    std::optional<ExpressionType> labelType;

    std::vector<ParsedBranch> branches;
    // Stops short of the last element, the fallback: at length 7, i takes 2 and 4. Since the
    // length is at least 5 the body runs at least once, which is why labelType and outputType can
    // be dereferenced after the loop.
    for (std::uint32_t i = 2; i + 1 < length - 1; i += 2) {
        ParsedBranch branch{{}, i, nullptr};
        const ConvertibleValue labels = value.arrayMember(i);
        if (labels.isArray()) {
            // An empty list would leave its output unreachable and could leave labelType unset.
            if (labels.arrayLength() == 0) {
                parser.addError("Expected at least one branch label.", i);
                return nullptr;
            }
            for (std::uint32_t j = 0; j < labels.arrayLength(); ++j) {
                auto label = parseBranchLabel(labels.arrayMember(j), parser, i, labelType);
                if (!label)
                    return nullptr;
                branch.labels.push_back(std::move(*label));
            }
        } else {
            auto label = parseBranchLabel(labels, parser, i, labelType);
            if (!label)
                return nullptr;
            branch.labels.push_back(std::move(*label));
        }
        auto output = parser.parseArgument(value.arrayMember(i + 1), i + 1, outputType);
        if (!output)
            return nullptr;
        if (!outputType)
            outputType = output->type;
        branch.output = std::move(output);
        branches.push_back(std::move(branch));
    }

    auto input = parser.parseArgument(value.arrayMember(1), 1, type::Value);
    if (!input)
        return nullptr;
    auto otherwise = parser.parseArgument(value.arrayMember(length - 1), length - 1, outputType);
    if (!otherwise)
        return nullptr;

    // What an input typed Value holds is known only at evaluation, where a value of the wrong type
    // falls to otherwise; a more definite type that cannot match the labels is an error here.
    if (!input->type.is(Kind::Value)) {
        if (auto message = checkTypeMatch(*labelType, input->type)) {
            parser.addError(std::move(*message), 1);
            return nullptr;
        }
    }
    if (labelType->is(Kind::String)) {
        return build<std::string>(*outputType, std::move(input), branches, std::move(otherwise), parser);
    }
    return build<std::int64_t>(*outputType, std::move(input), branches, std::move(otherwise), parser);
}

// Builds from a finished table, without the range and type checks that parsing applies to labels.
std::unique_ptr<Expression> makeIntegerMatchExpression(
    ExpressionType type, std::unique_ptr<Expression> input,
    std::unordered_map<std::int64_t, std::shared_ptr<Expression>> branches, std::unique_ptr<Expression> otherwise) {
    return std::make_unique<MatchExpression<std::int64_t>>(std::move(type), std::move(input), std::move(branches),
                                                           std::move(otherwise));
}

std::unique_ptr<Expression> makeStringMatchExpression(
    ExpressionType type, std::unique_ptr<Expression> input,
    std::unordered_map<std::string, std::shared_ptr<Expression>> branches, std::unique_ptr<Expression> otherwise) {
    return std::make_unique<MatchExpression<std::string>>(std::move(type), std::move(input), std::move(branches),
                                                          std::move(otherwise));
}

}  // namespace vdr::style
