#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/interpolate.hpp>
#include <vdr/util/conversion.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The stops of legacy function objects turned into curves, matches and cases.
namespace vdr::style::conversion {

// The input of a function's curve: the zoom level, or a feature property.
// Each call builds a new expression, as no node may sit in two places.
class FunctionInput {
public:
    static FunctionInput zoom() { return FunctionInput(std::nullopt); }
    static FunctionInput property(std::string name) { return FunctionInput(std::move(name)); }

    // ["zoom"], or ["number", ["get", name]].
    std::unique_ptr<Expression> number() const;
    // ["zoom"], or ["get", name].
    std::unique_ptr<Expression> plain() const;

private:
    explicit FunctionInput(std::optional<std::string> name_) : name(std::move(name_)) {}
    std::optional<std::string> name;
};

// Builds a new default expression for one place of the tree; null without a default.
using DefaultMaker = std::function<std::unique_ptr<Expression>()>;

// A stop output or a "default" as a literal (or token expression) of the output type.
std::unique_ptr<Expression> convertStopOutput(const ExpressionType& type, const ConvertibleValue& value,
                                              ConversionError& error, bool convertTokens);

// The "stops" member when it is a non-empty array; nothing, with the error set, otherwise.
std::optional<ConvertibleValue> stopsOf(const ConvertibleValue& function, ConversionError& error);
// Whether the stop is an array of two elements; false, with the error set, otherwise.
bool isStopShape(const ConvertibleValue& stop, ConversionError& error);

// Stops keyed by their input read as a float; the first of a repeated key wins.
std::optional<StopMap> parseNumericStops(const ExpressionType& type, const ConvertibleValue& function,
                                         ConversionError& error, bool convertTokens);

// Moves the output of the smallest key under minus infinity.
void rekeyFirstStop(StopMap& stops);

// 1.0 without "base"; nothing, with the error set, for a base that is no number.
std::optional<double> convertBase(const ConvertibleValue& function, ConversionError& error);

// A categorical label read as a float and truncated toward zero; floats beyond
// the 64-bit range saturate.
std::optional<std::int64_t> convertCategoricalLabel(const ConvertibleValue& value, ConversionError& error);

// The curve, wrapped in a case that falls back to the default when the plain
// input is not a number.
std::unique_ptr<Expression> wrapWithDefault(const ExpressionType& type, std::unique_ptr<Expression> plainInput,
                                            std::unique_ptr<Expression> curve,
                                            std::unique_ptr<Expression> defaultValue);

std::unique_ptr<Expression> makeInterpolateExpression(const ExpressionType& type, const Interpolator& interpolator,
                                                      std::unique_ptr<Expression> input, StopMap stops,
                                                      ConversionError& error);

std::unique_ptr<Expression> makeBooleanCategorical(const ExpressionType& type, const std::string& property,
                                                   std::map<bool, std::unique_ptr<Expression>> stops,
                                                   std::unique_ptr<Expression> defaultValue);
std::unique_ptr<Expression> makeIntegerCategorical(const ExpressionType& type, const std::string& property,
                                                   std::map<std::int64_t, std::unique_ptr<Expression>> stops,
                                                   std::unique_ptr<Expression> defaultValue);
std::unique_ptr<Expression> makeStringCategorical(const ExpressionType& type, const std::string& property,
                                                  std::map<std::string, std::unique_ptr<Expression>> stops,
                                                  std::unique_ptr<Expression> defaultValue);

std::unique_ptr<Expression> convertIntervalStops(const ExpressionType& type, const ConvertibleValue& function,
                                                 ConversionError& error, const FunctionInput& input,
                                                 std::unique_ptr<Expression> defaultValue, bool convertTokens);
std::unique_ptr<Expression> convertExponentialStops(const ExpressionType& type, const ConvertibleValue& function,
                                                    ConversionError& error, const FunctionInput& input,
                                                    std::unique_ptr<Expression> defaultValue, bool convertTokens);
std::unique_ptr<Expression> convertCategoricalStops(const ExpressionType& type, const ConvertibleValue& function,
                                                    ConversionError& error, const std::string& property,
                                                    std::unique_ptr<Expression> defaultValue);

// The kinds of composite function a label domain allows.
enum class CompositeKind : std::uint8_t {
    BooleanCategorical,
    Interval,
    Exponential,
    IntegerCategorical,
    StringCategorical,
};

// An outer curve over the zoom level whose stops are inner property curves.
std::unique_ptr<Expression> convertCompositeStops(CompositeKind kind, const ExpressionType& type,
                                                  const ConvertibleValue& function, ConversionError& error,
                                                  const std::string& property, const DefaultMaker& makeDefault);

// Number, colour, padding, anchor offsets and fixed-length number arrays.
bool isInterpolatable(const ExpressionType& type);

}  // namespace vdr::style::conversion
