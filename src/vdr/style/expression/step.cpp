/*
 * Picks one of several outputs by where a number falls among ascending stops: the last stop at or
 * below the input wins. parse reads the input and first output, then has parseStopPairs add to the
 * map that the constructor takes over. evaluate and evaluateNumber search the flat index of that
 * map by the same rule, one giving an outcome, the other a bare number.
 */
#include <vdr/style/expression/step.hpp>

#include <vdr/style/expression/operand.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>

#include <cmath>
#include <limits>

namespace vdr::style {

using conversion::ConvertibleValue;
using Kind = ExpressionType::Kind;

namespace {
constexpr double kBelowAll = -std::numeric_limits<double>::infinity();
}

StepExpression::StepExpression(ExpressionType type_, std::unique_ptr<Expression> input_, StopMap stops_)
    : Expression(ExpressionKind::Step, std::move(type_),
                 [&] {
                     // Runs while the base is being built, before input_ and stops_ are moved into
                     // the members, so both can still be read. Neither the input nor an output may
                     // be null here.
                     std::uint32_t bits = input_->dependencies;
                     for (const auto& [stop, output] : stops_)
                         bits |= output->dependencies;
                     return bits;
                 }()),
      input(std::move(input_)),
      stops(std::move(stops_)) {}

std::unique_ptr<Expression> makeStepExpression(ExpressionType type, std::unique_ptr<Expression> input, StopMap stops) {
    return std::make_unique<StepExpression>(std::move(type), std::move(input), std::move(stops));
}

std::unique_ptr<Expression> StepExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    if (!checkStopArgumentCount(length, parser))
        return nullptr;
    auto input = parser.parseArgument(value.arrayMember(1), 1, type::Number);
    if (!input)
        return nullptr;
    std::optional<ExpressionType> outputType;
    // An expected type of Value says nothing about the outputs, so it counts as none and the first
    // output sets the type.
    if (parser.getExpected() && !parser.getExpected()->is(Kind::Value))
        outputType = parser.getExpected();

    StopMap stops;
    auto first = parser.parseArgument(value.arrayMember(2), 2, outputType);
    if (!first)
        return nullptr;
    // Read before first is moved into the map below; later outputs are parsed against this type.
    if (!outputType)
        outputType = first->type;
    stops.emplace(kBelowAll, std::move(first));

    if (!parseStopPairs(value, "step", outputType, stops, parser))
        return nullptr;
    return std::make_unique<StepExpression>(*outputType, std::move(input), std::move(stops));
}

EvaluationOutcome StepExpression::evaluate(const EvaluationContext& context) const {
    EvaluationOutcome evaluated;
    float x;
    if (!evaluateCurveInput(*input, context, x, evaluated))
        return evaluated;
    // NaN compares false with every stop, so the search would run off the end and pick the last
    // output.
    if (std::isnan(x))
        return EvaluationFailure{"Input is not a number."};
    if (index.size() == 0)
        return EvaluationFailure{"No stops in step curve."};
    const std::size_t upper = index.upperBound(double(x));
    // With stops at minus infinity, 5 and 10, an input of 5 gives upper 2 and so the output at 5;
    // 4 gives upper 1 and the first output. Upper is 0 only for a map without the minus infinity
    // key, where inputs below the first stop take its output.
    return index.output(upper == 0 ? 0 : upper - 1).evaluate(context);
}

bool StepExpression::evaluateNumber(const EvaluationContext& context, double& result) const {
    if (context.throughOutcomes)
        return false;
    if (index.size() == 0)
        return Expression::evaluateNumber(context, result);
    double number;
    if (!input->evaluateNumber(context, number))
        return numberThroughOutcomes(context, result);
    // Narrowed because evaluate searches with a float too; otherwise the two could choose
    // different outputs close to a stop.
    const float x = static_cast<float>(number);
    if (std::isnan(x))
        return false;
    const std::size_t upper = index.upperBound(double(x));
    return index.output(upper == 0 ? 0 : upper - 1).evaluateNumber(context, result);
}

void StepExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitor(*input);
    for (const auto& [stop, output] : stops)
        visitor(*output);
}

bool StepExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::Step)
        return false;
    const auto& o = static_cast<const StepExpression&>(other);
    return input->equals(*o.input) && stopsEqual(stops, o.stops);
}

std::vector<std::optional<ExpressionValue>> StepExpression::possibleOutputValues() const {
    return stopsPossibleOutputValues(stops);
}

FeatureValue StepExpression::serialize() const {
    FeatureValueArray result{FeatureValue("step"), input->serialize()};
    for (const auto& [stop, output] : stops) {
        // The first output has no stop in the array form, so {minus infinity: a, 5: b} is written
        // as "step", input, a, 5, b.
        if (stop != kBelowAll && !std::isnan(stop))
            result.emplace_back(stop);
        result.push_back(output->serialize());
    }
    return result;
}

}  // namespace vdr::style
