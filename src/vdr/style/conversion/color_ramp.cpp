/*
 * Converts a style value to a colour ramp in a chain of checks; the first to fail sets the message
 * and returns no value.
 */
#include <vdr/style/conversion/color_ramp.hpp>

#include <vdr/style/expression/constancy.hpp>
#include <vdr/style/expression/parser.hpp>

namespace vdr::style::conversion {

std::optional<ColorRampStyleValue> Converter<ColorRampStyleValue>::operator()(const ConvertibleValue& value,
                                                                              ConversionError& error) const {
    // Undefined succeeds with a ramp that holds no expression, unlike the empty optional of a
    // failure.
    if (value.isUndefined())
        return ColorRampStyleValue();
    if (!isExpressionSyntax(value)) {
        error.message = "color ramp must be an expression";
        return std::nullopt;
    }
    ExpressionParser parser(type::Color);
    std::unique_ptr<Expression> expression = parser.parseForProperty(value);
    if (!expression) {
        error.message = parser.joinedErrors();
        return std::nullopt;
    }
    // Parsing checks only the expression itself; a ramp may vary with its own parameter but not
    // with feature or zoom.
    if (!isFeatureIndependent(*expression)) {
        error.message = "data expressions not supported";
        return std::nullopt;
    }
    if (!isZoomIndependent(*expression)) {
        error.message = "zoom expressions not supported";
        return std::nullopt;
    }
    return ColorRampStyleValue(std::move(expression));
}

}  // namespace vdr::style::conversion
