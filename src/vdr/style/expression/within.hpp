#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/util/geo_json.hpp>
#include <vdr/util/logging.hpp>

#include <memory>
#include <string>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;

// True when the feature (a point or line string) lies strictly inside the
// polygons of a GeoJSON argument, tested on the tile's integer world grid.
class WithinExpression final : public Expression {
public:
    WithinExpression(GeoJSONValue source, GeoGeometry geometry);

    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>&) const override {}
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override;
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "within"; }

    const GeoJSONValue geoJSONSource;
    const GeoGeometry geometries;
};

// 0 unknown, 1 point, 2 line string, 3 polygon: the tile feature type codes.
std::uint8_t geometryTypeCode(const GeoGeometry& geometry);

// [name, {members of the source written as GeoJSON}]; an empty map, logged
// with the given event, when the written source is not an object.
FeatureValue serializeGeoJSONSource(const std::string& name, const GeoJSONValue& source, LogEvent event);

}  // namespace vdr::style
