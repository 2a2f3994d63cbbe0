#pragma once

#include <vdr/util/feature.hpp>

#include <memory>
#include <optional>

namespace vdr::style {

class Expression;
struct EvaluationContext;

// Whether a layer draws a feature. Immutable; copies share the expression, so
// the map thread and the tile workers may read one filter at the same time.
class Filter {
public:
    Filter() = default;
    explicit Filter(std::unique_ptr<Expression> expression, std::optional<FeatureValue> legacyJson = std::nullopt);

    // True without an expression; false when evaluation fails or gives no boolean.
    bool operator()(const EvaluationContext& context) const;
    // The legacy JSON as written, else the expression's own form, else null.
    FeatureValue serialize() const;
    bool isSet() const { return expression || legacyJson; }

    // Filters with expressions are equal only when they share the expression.
    friend bool operator==(const Filter& a, const Filter& b) { return a.expression == b.expression; }

    std::optional<std::shared_ptr<const Expression>> expression;
    std::optional<FeatureValue> legacyJson;
};

}  // namespace vdr::style
