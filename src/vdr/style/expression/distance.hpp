#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/util/geo_json.hpp>

#include <memory>
#include <string>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;
class LocalRuler;

// The shortest distance in metres between the feature and the geometry of a
// GeoJSON argument.
class DistanceExpression final : public Expression {
public:
    DistanceExpression(GeoJSONValue source, GeoGeometry geometry);

    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>&) const override {}
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "distance"; }

    const GeoJSONValue geoJSONSource;
    const GeoGeometry geometries;
};

// Metres from one feature part to the argument; +infinity with nothing to
// measure against, NaN (logged) for an invalid part.
double distanceFromPoints(const std::vector<Point<double>>& points, const GeoGeometry& argument);
double distanceFromLine(const std::vector<Point<double>>& line, const GeoGeometry& argument);
double distanceFromPolygon(const Polygon<double>& polygon, const GeoGeometry& argument);

}  // namespace vdr::style
