/*
 * Parses, evaluates and writes back curves that blend outputs between numeric stops. Parsing reads
 * the curve type, the input and the stop pairs in that order, then picks an evaluator by output
 * type, since the mixing code is chosen at compile time. Evaluation finds the segment around the
 * input, turns the position within it into a factor and mixes the two outputs; outside the stops
 * the nearest end output applies. Exponential curves keep one precomputed divisor per segment,
 * which must stay aligned with the stop order.
 */
#include <vdr/style/expression/interpolate.hpp>

#include <vdr/style/expression/operand.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/math.hpp>
#include <vdr/util/string.hpp>

#include <cmath>
#include <limits>

namespace vdr::style {

using conversion::ConvertibleValue;
using Kind = ExpressionType::Kind;

namespace {

std::uint32_t stopDependencies(const StopMap& stops) {
    std::uint32_t bits = 0;
    for (const auto& [input, output] : stops)
        bits |= output->dependencies;
    return bits;
}

EvaluationFailure wrongType(const char* expected, const ExpressionValue& found) {
    return EvaluationFailure{std::string("Expected value to be of type ") + expected + ", but found " +
                             toString(valueTypeOf(found)) + " instead."};
}

// Left undefined here so that a type without a specialization fails to compile. A specialization
// supplies a name for error messages, a read that gives null for a value of the wrong type, and a
// mix that may itself return a failure.
template <typename T>
struct Interpolation;

template <>
struct Interpolation<double> {
    static constexpr const char* name = "number";
    static const double* read(const ExpressionValue& v) { return v.getIf<double>(); }
    static EvaluationOutcome mix(double a, double b, double t) { return t * b + a * (1 - t); }
};

float mixFloat(float a, float b, double t) {
    return static_cast<float>(double(b) * t + double(a) * (1 - t));
}

template <>
struct Interpolation<Color> {
    static constexpr const char* name = "color";
    static const Color* read(const ExpressionValue& v) { return v.getIf<Color>(); }
    static EvaluationOutcome mix(const Color& a, const Color& b, double t) {
        return ExpressionValue(
            Color{mixFloat(a.r, b.r, t), mixFloat(a.g, b.g, t), mixFloat(a.b, b.b, t), mixFloat(a.a, b.a, t)});
    }
};

template <>
struct Interpolation<Padding> {
    static constexpr const char* name = "padding";
    static const Padding* read(const ExpressionValue& v) { return v.getIf<Padding>(); }
    static EvaluationOutcome mix(const Padding& a, const Padding& b, double t) {
        return ExpressionValue(Padding(mixFloat(a.top, b.top, t), mixFloat(a.right, b.right, t),
                                       mixFloat(a.bottom, b.bottom, t), mixFloat(a.left, b.left, t)));
    }
};

template <>
struct Interpolation<VariableAnchorOffsetCollection> {
    static constexpr const char* name = "variableAnchorOffsetCollection";
    static const VariableAnchorOffsetCollection* read(const ExpressionValue& v) {
        return v.getIf<VariableAnchorOffsetCollection>();
    }
    // Collections that do not line up are a failure of this evaluation, so
    // that style data alone cannot throw out of a tile worker.
    static EvaluationOutcome mix(const VariableAnchorOffsetCollection& a, const VariableAnchorOffsetCollection& b,
                                 double t) {
        if (a.size() != b.size()) {
            return EvaluationFailure{"Cannot interpolate values of different length. from: " + a.toString() +
                                     ", to: " + b.toString()};
        }
        const float f = static_cast<float>(t);
        std::vector<AnchorOffsetPair> entries;
        entries.reserve(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Entries are paired by position, so the same anchors in a different order also fail:
            // top, bottom against bottom, top stops at index 0.
            if (a[i].anchorType != b[i].anchorType) {
                return EvaluationFailure{
                    "Cannot interpolate values containing mismatched anchors. index: " + std::to_string(i) +
                    "from: " + Enum<SymbolAnchorType>::toString(a[i].anchorType) +
                    ", to: " + Enum<SymbolAnchorType>::toString(b[i].anchorType)};
            }
            entries.push_back(
                {a[i].anchorType,
                 {b[i].offset[0] * f + a[i].offset[0] * (1 - f), b[i].offset[1] * f + a[i].offset[1] * (1 - f)}});
        }
        return ExpressionValue(VariableAnchorOffsetCollection(std::move(entries)));
    }
};

template <>
struct Interpolation<ExpressionValueArray> {
    static constexpr const char* name = "array";
    static const ExpressionValueArray* read(const ExpressionValue& v) {
        const auto* array = v.getIf<ExpressionValueArray>();
        if (!array)
            return nullptr;
        // mix reads the elements with getDouble, so an array holding something other than numbers
        // is refused here and reported as a wrong type.
        for (const auto& element : *array) {
            if (!element.is<double>())
                return nullptr;
        }
        return array;
    }
    static EvaluationOutcome mix(const ExpressionValueArray& a, const ExpressionValueArray& b, double t) {
        if (a.size() != b.size()) {
            return EvaluationFailure{"Cannot interpolate arrays of different length."};
        }
        ExpressionValueArray result;
        result.reserve(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            result.emplace_back(b[i].getDouble() * t + a[i].getDouble() * (1 - t));
        }
        return ExpressionValue(std::move(result));
    }
};

template <typename T>
class TypedInterpolateExpression final : public InterpolateExpression {
public:
    using InterpolateExpression::InterpolateExpression;

    EvaluationOutcome evaluate(const EvaluationContext& context) const override {
        EvaluationOutcome evaluated;
        float x;
        if (!evaluateCurveInput(*input, context, x, evaluated))
            return evaluated;
        // NaN compares false with whatever stop it meets, so the search below could not place it
        // in a segment.
        if (std::isnan(x))
            return EvaluationFailure{"Input is not a number."};
        const std::size_t count = index.size();
        if (count == 0)
            return EvaluationFailure{"No stops in exponential curve."};

        // upper is the first stop beyond x. With linear stops 0, 10 and 20, x = 15 gives upper 2,
        // lower 1 and t = 0.5; x = 25 gives 3, the count, and takes the last output; x = -5 gives
        // 0 and takes the first.
        const std::size_t upper = index.upperBound(double(x));
        if (upper == count)
            return index.output(count - 1).evaluate(context);
        if (upper == 0)
            return index.output(0).evaluate(context);
        const std::size_t lower = upper - 1;
        const double t = segmentFactor(lower, x);
        // At an end of the segment one output is returned as it is and the other is not evaluated.
        // A factor of 1 can occur below the upper stop: 10.00000001 becomes 10 as a float, so x =
        // 10 reaches it.
        if (t == 0)
            return index.output(lower).evaluate(context);
        if (t == 1)
            return index.output(upper).evaluate(context);

        // Each operand has its own outcome, since mix reads both values together. A null pointer
        // means that the outcome holds what to return.
        EvaluationOutcome a;
        const ExpressionValue* lowerOutput = evaluateOperand(index.output(lower), context, a);
        if (!lowerOutput)
            return a;
        EvaluationOutcome b;
        const ExpressionValue* upperOutput = evaluateOperand(index.output(upper), context, b);
        if (!upperOutput)
            return b;
        const auto* lowerValue = Interpolation<T>::read(*lowerOutput);
        if (!lowerValue)
            return wrongType(Interpolation<T>::name, *lowerOutput);
        const auto* upperValue = Interpolation<T>::read(*upperOutput);
        if (!upperValue)
            return wrongType(Interpolation<T>::name, *upperOutput);
        return Interpolation<T>::mix(*lowerValue, *upperValue, t);
    }
};

// Base to the power of each segment's width, less one, as the factor of an
// exponential curve divides by it; empty for other curves.
std::vector<double> exponentialDenominatorsOf(const Interpolator& interpolator, const StopMap& stops) {
    std::vector<double> result;
    const auto* exponential = interpolator.getIf<ExponentialInterpolator>();
    if (!exponential || stops.size() < 2)
        return result;
    const float base = static_cast<float>(exponential->base);
    for (auto it = stops.begin(), next = std::next(it); next != stops.end(); ++it, ++next) {
        const float d = static_cast<float>(next->first) - static_cast<float>(it->first);
        // Entry i belongs to the segment from stop i to i + 1. Base 2 with stops 0, 2 and 5 gives
        // 2^2 - 1 = 3 and 2^3 - 1 = 7. Base and stops are narrowed to float as in segmentFactor,
        // so that divisor and dividend rest on the same values.
        result.push_back(std::pow(double(base), double(d)) - 1.0);
    }
    return result;
}

}  // namespace

// input_ must not be null, as its dependencies are read at once. The base class is initialized
// first, so input_ and stops_ are still whole there. The divisors are computed from the members,
// since the parameters have been moved from by then; the class must therefore declare interpolator
// and stops before exponentialDenominators.
InterpolateExpression::InterpolateExpression(ExpressionType type_, Interpolator interpolator_,
                                             std::unique_ptr<Expression> input_, StopMap stops_)
    : Expression(ExpressionKind::Interpolate, std::move(type_), input_->dependencies | stopDependencies(stops_)),
      interpolator(std::move(interpolator_)),
      input(std::move(input_)),
      stops(std::move(stops_)),
      exponentialDenominators(exponentialDenominatorsOf(interpolator, stops)) {}

// Gives the position of x between stops i and i + 1 as a factor. The caller must pass a segment
// with both stops, so i + 1 has to be below the stop count.
double InterpolateExpression::segmentFactor(std::size_t i, double x) const {
    const auto* exponential = interpolator.getIf<ExponentialInterpolator>();
    if (!exponential)
        return interpolationFactor({index.input(i), index.input(i + 1)}, x);
    // As vdr::interpolationFactor computes it, with one power left to take.
    const float base = static_cast<float>(exponential->base);
    const float lower = static_cast<float>(index.input(i));
    const float d = static_cast<float>(index.input(i + 1)) - lower;
    const float p = static_cast<float>(x) - lower;
    // Stops that differ as doubles can be equal as floats, such as 1 and 1.00000001; the lower
    // output then applies. This check and the one for base 1 also keep out the segments whose
    // stored divisor is 0.
    if (d == 0)
        return 0;
    if (base == 1)
        return double(p / d);
    // Base 2 between stops 0 and 2, at x = 1: (2^1 - 1) / 3 = 0.33, so the curve lags behind the
    // linear 0.5.
    return double(static_cast<float>((std::pow(double(base), double(p)) - 1.0) / exponentialDenominators[i]));
}

double InterpolateExpression::interpolationFactor(const std::pair<double, double>& range, double x) const {
    const float lower = static_cast<float>(range.first);
    const float upper = static_cast<float>(range.second);
    const float value = static_cast<float>(x);
    return interpolator.match(
        [&](const ExponentialInterpolator& e) {
            return double(vdr::interpolationFactor(static_cast<float>(e.base), lower, upper, value));
        },
        [&](const CubicBezierInterpolator& c) {
            // Base 1 gives the linear progress s, which is the curve's x. Solving for the
            // parameter u that reaches this x, within 1e-6, lets the last line evaluate the y
            // polynomial at u in nested form.
            const double s = vdr::interpolationFactor(1.0f, lower, upper, value);
            const double u = c.ub.solveCurveX(s, 1e-6);
            return u * (c.ub.cy + (c.ub.by + c.ub.ay * u) * u);
        });
}

void InterpolateExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitor(*input);
    for (const auto& [stop, output] : stops)
        visitor(*output);
}

bool InterpolateExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::Interpolate)
        return false;
    const auto& o = static_cast<const InterpolateExpression&>(other);
    return interpolator == o.interpolator && input->equals(*o.input) && stopsEqual(stops, o.stops);
}

std::vector<std::optional<ExpressionValue>> InterpolateExpression::possibleOutputValues() const {
    return stopsPossibleOutputValues(stops);
}

bool stopsEqual(const StopMap& a, const StopMap& b) {
    // The loop tests the end of a alone, so equal sizes keep j from running past b. Stops match by
    // exact value and by position.
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !i->second->equals(*j->second))
            return false;
    }
    return true;
}

std::vector<std::optional<ExpressionValue>> stopsPossibleOutputValues(const StopMap& stops) {
    std::vector<std::optional<ExpressionValue>> result;
    for (const auto& [stop, output] : stops) {
        auto values = output->possibleOutputValues();
        result.insert(result.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    }
    return result;
}

FeatureValue InterpolateExpression::serialize() const {
    FeatureValueArray result{FeatureValue("interpolate")};
    result.emplace_back(interpolator.match(
        [](const ExponentialInterpolator& e) -> FeatureValue {
            // Linear is stored as an exponential with base 1, so an exponential written with base
            // 1 also comes out as linear, which evaluates the same.
            if (e.base == 1)
                return FeatureValueArray{FeatureValue("linear")};
            return FeatureValueArray{FeatureValue("exponential"), FeatureValue(e.base)};
        },
        [](const CubicBezierInterpolator& c) -> FeatureValue {
            const auto& ub = c.ub;
            // Recovers the control points from the polynomial. The linear coefficient is 3 * x1
            // and the quadratic one is 3 * (x2 - x1) less the linear one. For x1 = 0.25 and x2 =
            // 0.75 both are 0.75, and (0.75 + (0.75 + 0.75)) / 3 returns 0.75.
            const double x1 = ub.cx / 3;
            const double y1 = ub.cy / 3;
            const double x2 = (ub.cx + (ub.bx + (3 * ub.cx) / 3)) / 3;
            const double y2 = (ub.cy + (ub.by + (3 * ub.cy) / 3)) / 3;
            return FeatureValueArray{FeatureValue("cubic-bezier"), x1, y1, x2, y2};
        }));
    result.push_back(input->serialize());
    for (const auto& [stop, output] : stops) {
        result.emplace_back(stop);
        result.push_back(output->serialize());
    }
    return result;
}

std::unique_ptr<Expression> makeInterpolateExpression(const ExpressionType& type, Interpolator interpolator,
                                                      std::unique_ptr<Expression> input, StopMap stops,
                                                      ExpressionParser& parser) {
    switch (type.kind()) {
        case Kind::Number:
            return std::make_unique<TypedInterpolateExpression<double>>(type, std::move(interpolator), std::move(input),
                                                                        std::move(stops));
        case Kind::Color:
            return std::make_unique<TypedInterpolateExpression<Color>>(type, std::move(interpolator), std::move(input),
                                                                       std::move(stops));
        case Kind::Padding:
            return std::make_unique<TypedInterpolateExpression<Padding>>(type, std::move(interpolator),
                                                                         std::move(input), std::move(stops));
        case Kind::VariableAnchorOffsetCollection:
            return std::make_unique<TypedInterpolateExpression<VariableAnchorOffsetCollection>>(
                type, std::move(interpolator), std::move(input), std::move(stops));
        case Kind::Array:
            // Arrays need number elements and a fixed length; others break out to the shared error
            // below.
            if (type.array().itemType.is(Kind::Number) && type.array().N) {
                return std::make_unique<TypedInterpolateExpression<ExpressionValueArray>>(
                    type, std::move(interpolator), std::move(input), std::move(stops));
            }
            break;
        default:
            break;
    }
    parser.addError("Type " + toString(type) + " is not interpolatable.");
    return nullptr;
}

std::unique_ptr<Expression> InterpolateExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    // The length is tested first, so member 1 exists when it is read, and the empty check does the
    // same for the name read from the spec below.
    if (length <= 1 || !value.arrayMember(1).isArray() || value.arrayMember(1).arrayLength() == 0) {
        parser.addError("Expected an interpolation type expression.");
        return nullptr;
    }
    const ConvertibleValue spec = value.arrayMember(1);
    const std::string name = spec.arrayMember(0).toString().value_or("");
    auto interpolatorError = [&](std::string message, std::optional<std::size_t> grandchild) {
        if (grandchild) {
            parser.addError(std::move(message), 1, *grandchild);
        } else {
            parser.addError(std::move(message), 1);
        }
    };
    std::optional<Interpolator> interpolator;
    if (name == "linear") {
        interpolator = ExponentialInterpolator{1.0};
    } else if (name == "exponential") {
        std::optional<double> base;
        // A missing base, a non-numeric one and extra members all leave base unset and share one
        // error.
        if (spec.arrayLength() == 2)
            base = spec.arrayMember(1).toDouble();
        if (!base) {
            interpolatorError("Exponential interpolation requires a numeric base.", 1);
            return nullptr;
        }
        interpolator = ExponentialInterpolator{*base};
    } else if (name == "cubic-bezier") {
        std::vector<double> controls;
        if (spec.arrayLength() == 5) {
            for (std::uint32_t i = 1; i < 5; ++i) {
                auto number = spec.arrayMember(i).toDouble();
                // The first bad number ends the loop, so a short list marks the failure. With x
                // controls from 0 to 1 the curve's x does not turn back, so a progress has one
                // solution; with y controls in that range the factor stays from 0 to 1.
                if (!number || *number < 0 || *number > 1)
                    break;
                controls.push_back(*number);
            }
        }
        if (controls.size() != 4) {
            interpolatorError("Cubic bezier interpolation requires four numeric arguments with values between 0 and 1.",
                              std::nullopt);
            return nullptr;
        }
        interpolator = CubicBezierInterpolator{CubicBezierEase(controls[0], controls[1], controls[2], controls[3])};
    } else {
        interpolatorError("Unknown interpolation type " + name, 0);
        return nullptr;
    }

    // Runs before the pairs are parsed: it makes sure that at least one pair follows, on which the
    // dereference of outputType at the end relies.
    if (!checkStopArgumentCount(length, parser))
        return nullptr;
    auto input = parser.parseArgument(value.arrayMember(2), 2, type::Number);
    if (!input)
        return nullptr;

    // A generic expected type says nothing about mixing, so outputType stays unset and
    // parseStopPairs takes it from the first output.
    std::optional<ExpressionType> outputType;
    if (parser.getExpected() && !parser.getExpected()->is(Kind::Value))
        outputType = parser.getExpected();

    StopMap stops;
    if (!parseStopPairs(value, "interpolate", outputType, stops, parser))
        return nullptr;
    return makeInterpolateExpression(*outputType, std::move(*interpolator), std::move(input), std::move(stops), parser);
}

bool checkStopArgumentCount(std::uint32_t length, ExpressionParser& parser) {
    // length includes the operator name and must be at least 1, or the unsigned subtraction wraps.
    // The smallest valid form has length 5: name, curve, input, one stop and its output.
    if (length - 1 < 4) {
        parser.addError("Expected at least 4 arguments, but found only " + util::toString(length - 1) + ".");
        return false;
    }
    if ((length - 1) % 2 != 0) {
        parser.addError("Expected an even number of arguments.");
        return false;
    }
    return true;
}

bool parseStopPairs(const ConvertibleValue& value, const std::string& name, std::optional<ExpressionType>& outputType,
                    StopMap& stops, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    double previous = -std::numeric_limits<double>::infinity();
    for (std::uint32_t i = 3; i + 1 < length; i += 2) {
        const ConvertibleValue label = value.arrayMember(i);
        std::optional<double> stop;
        // Arrays and objects are refused before conversion, since a stop has to be a literal;
        // other non-numeric values fall to the last handler and leave stop unset.
        if (!label.isArray() && !label.isObject()) {
            if (auto generic = label.toValue()) {
                stop = generic->match([](double d) -> std::optional<double> { return d; },
                                      [](std::int64_t n) -> std::optional<double> { return double(n); },
                                      [](std::uint64_t n) -> std::optional<double> { return double(n); },
                                      [](const auto&) -> std::optional<double> { return std::nullopt; });
            }
        }
        if (!stop) {
            parser.addError("Input/output pairs for \"" + name +
                                "\" expressions must be defined using literal numeric values (not computed "
                                "expressions) for the input values.",
                            i);
            return false;
        }
        // Equal stops fail as well: 0, 10, 10 is reported at member 7. Strict order also means
        // that the emplace below adds a new key.
        if (previous >= *stop) {
            parser.addError("Input/output pairs for \"" + name +
                                "\" expressions must be arranged with input values in strictly ascending order.",
                            i);
            return false;
        }
        previous = *stop;
        auto output = parser.parseArgument(value.arrayMember(i + 1), i + 1, outputType);
        if (!output)
            return false;
        // The first output fixes the type, and later outputs are parsed against it. The caller
        // sees the result through the reference.
        if (!outputType)
            outputType = output->type;
        stops.emplace(*stop, std::move(output));
    }
    return true;
}

}  // namespace vdr::style
