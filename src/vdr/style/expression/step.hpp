/*
 * Declares the step expression as an immutable node that owns its input and its outputs, the
 * latter in a map keyed by stop. Evaluation searches a flat index of that map, while the other
 * methods and the accessors work on the map itself.
 */
#pragma once

#include <vdr/style/expression/interpolate.hpp>
#include <vdr/style/expression/stop_index.hpp>

namespace vdr::style {

// ["step", input, output0, stop, output, ...]; output0 is kept under minus infinity.
class StepExpression final : public Expression {
public:
    StepExpression(ExpressionType type, std::unique_ptr<Expression> input, StopMap stops);

    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    // False means that no number was produced, as for a NaN input.
    bool evaluateNumber(const EvaluationContext& context, double& result) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override;
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "step"; }

    const Expression& getInput() const { return *input; }
    const StopMap& getStops() const { return stops; }
    // The map is passed whole, with the minus infinity key if it has one.
    std::pair<float, float> getCoveringStops(double lower, double upper) const {
        return coveringStopRange(stops, lower, upper);
    }

private:
    const std::unique_ptr<Expression> input;
    const StopMap stops;
    // Holds plain pointers to the outputs owned by stops. It must stay declared after stops, since
    // members are built in declaration order, and stops must stay const, or the pointers could
    // dangle.
    const StopIndex index{stops};
};

std::unique_ptr<Expression> makeStepExpression(ExpressionType type, std::unique_ptr<Expression> input, StopMap stops);

}  // namespace vdr::style
