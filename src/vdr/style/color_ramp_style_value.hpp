#pragma once

#include <memory>

namespace vdr::style {

class Expression;

// The value of a colour-ramp property ("heatmap-color", "line-gradient"): an
// expression over the ramp parameter alone, or none when undefined.
class ColorRampStyleValue {
public:
    ColorRampStyleValue() = default;
    explicit ColorRampStyleValue(std::shared_ptr<const Expression> expression) : expression_(std::move(expression)) {}

    bool isUndefined() const { return !expression_; }
    const std::shared_ptr<const Expression>& getExpression() const { return expression_; }

    // Structural equality of the expressions.
    friend bool operator==(const ColorRampStyleValue& a, const ColorRampStyleValue& b);

private:
    std::shared_ptr<const Expression> expression_;
};

}  // namespace vdr::style
