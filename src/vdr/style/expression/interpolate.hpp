#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/stop_index.hpp>
#include <vdr/util/cubic_bezier_ease.hpp>
#include <vdr/util/variant.hpp>

#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;

struct ExponentialInterpolator {
    double base = 1.0;
    friend bool operator==(const ExponentialInterpolator&, const ExponentialInterpolator&) = default;
};

struct CubicBezierInterpolator {
    CubicBezierEase ub;
    friend bool operator==(const CubicBezierInterpolator&, const CubicBezierInterpolator&) = default;
};

using Interpolator = ostrel::util::variant<ExponentialInterpolator, CubicBezierInterpolator>;

// Stop inputs in ascending order, each with its output.
using StopMap = std::map<double, std::unique_ptr<Expression>>;

// Same stop inputs with equal outputs, in order.
bool stopsEqual(const StopMap& a, const StopMap& b);
// The possible output values of every stop, in stop order.
std::vector<std::optional<ExpressionValue>> stopsPossibleOutputValues(const StopMap& stops);

// The checks "interpolate" and "step" share when parsing. At least four
// arguments, in pairs; false after adding the error.
bool checkStopArgumentCount(std::uint32_t length, ExpressionParser& parser);
// Parses the input/output pairs from index 3 on into stops: literal numeric
// inputs in strictly ascending order (the errors name the operator), outputs
// of outputType, which the first output sets when it is empty. False after an
// error.
bool parseStopPairs(const conversion::ConvertibleValue& value, const std::string& name,
                    std::optional<ExpressionType>& outputType, StopMap& stops, ExpressionParser& parser);

// ["interpolate", interpolator, input, stop, output, ...]; one concrete class per output type.
class InterpolateExpression : public Expression {
public:
    InterpolateExpression(ExpressionType type, Interpolator interpolator, std::unique_ptr<Expression> input,
                          StopMap stops);

    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    double interpolationFactor(const std::pair<double, double>& range, double x) const;
    // The same between stops i and i + 1, with the segment's constant part of
    // an exponential curve worked out once at construction.
    double segmentFactor(std::size_t i, double x) const;

    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override;
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "interpolate"; }

    const Interpolator& getInterpolator() const { return interpolator; }
    const Expression& getInput() const { return *input; }
    const StopMap& getStops() const { return stops; }

protected:
    const Interpolator interpolator;
    const std::unique_ptr<Expression> input;
    const StopMap stops;
    const StopIndex index{stops};
    // Per segment of an exponential curve: base to the power of its width, less one.
    const std::vector<double> exponentialDenominators;
};

// The output type's interpolatable class, or nothing with "Type ... is not interpolatable.".
std::unique_ptr<Expression> makeInterpolateExpression(const ExpressionType& type, Interpolator interpolator,
                                                      std::unique_ptr<Expression> input, StopMap stops,
                                                      ExpressionParser& parser);

// The stop inputs that cover [lower, upper]: from the last stop at or below
// lower to the first at or above upper, clamped to the ends; NaN for no stops.
template <typename Stops>
std::pair<float, float> coveringStopRange(const Stops& stops, double lower, double upper) {
    if (stops.empty())
        return {std::nanf(""), std::nanf("")};
    auto lo = stops.lower_bound(lower);
    auto hi = stops.lower_bound(upper);
    if (lo != stops.end() && lo != stops.begin() && lo->first > lower)
        --lo;
    if (lo == stops.end())
        lo = std::prev(stops.end());
    if (hi == stops.end())
        hi = std::prev(stops.end());
    return {static_cast<float>(lo->first), static_cast<float>(hi->first)};
}

}  // namespace vdr::style
