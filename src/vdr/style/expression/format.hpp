/*
 * Declares two expression nodes for label text: one assembles a label from sections whose content
 * and styling are themselves expressions, the other answers with a colour for the section being
 * drawn. A style array enters through the static parse, which yields the first node; a plain label
 * constant comes through the converter instead. Both nodes take part in the tree like any other
 * expression, by visiting their children, comparing and evaluating.
 */
#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/util/conversion.hpp>
#include <vdr/util/variant.hpp>

namespace vdr::style {

namespace conversion {
// A label constant of the style: a text, or a list of sections.
template <>
struct Converter<Formatted> {
    std::optional<Formatted> operator()(const ConvertibleValue& value, ConversionError& error) const;
};
}  // namespace conversion

// Declarations are enough here: the parser is only passed by reference and the property is held
// through a shared_ptr.
class ExpressionParser;
template <typename T>
class ExpressionProperty;

struct FormatExpressionSection {
    // Content is required, while the three style expressions start null, which stands for an
    // option not given. The unique_ptr becomes shared, so copying a section shares its nodes and
    // does not clone them.
    explicit FormatExpressionSection(std::unique_ptr<Expression> content_) : content(std::move(content_)) {}

    std::shared_ptr<Expression> content;
    std::shared_ptr<Expression> fontScale;
    std::shared_ptr<Expression> textFont;
    std::shared_ptr<Expression> textColor;
};

// ["format", content, {options}, content, ...]
class FormatExpression final : public Expression {
public:
    explicit FormatExpression(std::vector<FormatExpressionSection> sections);
    static std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value, ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    FeatureValue serialize() const override;
    std::string operatorName() const override { return "format"; }

    // Refers to the node's own vector, so it must not outlive the node.
    const std::vector<FormatExpressionSection>& getSections() const { return sections; }

private:
    std::vector<FormatExpressionSection> sections;
};

// The colour of the section being drawn, when it sets one; else the property's own value.
class FormatSectionOverrideExpression final : public Expression {
public:
    using Default = ostrel::util::variant<std::shared_ptr<const ExpressionProperty<Color>>, Color>;

    FormatSectionOverrideExpression(ExpressionType type, Default defaultValue, std::string propertyName);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override;
    bool equals(const Expression& other) const override;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    std::string operatorName() const override { return "format-section-override"; }

private:
    const Expression* defaultExpression() const;

    // A constant colour holds no expression of its own; the property form is shared with its other
    // owners.
    Default defaultValue;
    std::string propertyName;
};

}  // namespace vdr::style
