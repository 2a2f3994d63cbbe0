/*
 * Converts style constants to images and evaluates the image operator. The converter accepts a
 * plain string or a nested array, while the expression parses a string operand, evaluates it to a
 * name and looks that name up in the context's available images at that moment. Failures of the
 * operand pass through unchanged.
 */
#include <vdr/style/expression/image.hpp>

#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>

namespace vdr::style {

using conversion::ConvertibleValue;

std::optional<ResolvedImage> conversion::Converter<ResolvedImage>::operator()(const ConvertibleValue& value,
                                                                              ConversionError& error) const {
    if (value.isArray()) {
        // The name sits two levels down, so [["pin", ...]] yields pin, while [] and the flat
        // ["pin"] leave it unset and fail.
        std::optional<std::string> name;
        if (value.arrayLength() > 0) {
            const ConvertibleValue first = value.arrayMember(0);
            if (first.isArray() && first.arrayLength() > 0)
                name = first.arrayMember(0).toString();
        }
        if (!name) {
            error.message = "Image has to contain an ID.";
            return std::nullopt;
        }
        return ResolvedImage(*name);
    }
    auto name = value.toString();
    if (!name) {
        error.message = "Image must be plain string or array type.";
        return std::nullopt;
    }
    return ResolvedImage(*name);
}

ImageExpression::ImageExpression(std::shared_ptr<Expression> input_)
    : Expression(ExpressionKind::ImageExpression, type::ResolvedImage,
                 ExpressionDependency::Image | (input_ ? input_->dependencies : 0)),
      input(std::move(input_)) {}

std::unique_ptr<Expression> ImageExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    // The length counts the operator name itself, so 2 means one argument.
    if (value.arrayLength() < 2) {
        parser.addError("Invalid number of arguments for 'image' expression.");
        return nullptr;
    }
    auto input = parser.parseArgument(value.arrayMember(1), 1, type::String);
    if (!input)
        return nullptr;
    return std::make_unique<ImageExpression>(std::shared_ptr<Expression>(std::move(input)));
}

EvaluationOutcome ImageExpression::evaluate(const EvaluationContext& context) const {
    if (!input)
        return ExpressionValue(ResolvedImage(""));
    EvaluationOutcome name = input->evaluate(context);
    if (!name)
        return name;
    std::string text = toString(name.value());
    // Looked up before text is moved into the result below; without a set of available images the
    // image counts as unavailable.
    const bool available = context.availableImages && context.availableImages->count(text) > 0;
    return ExpressionValue(ResolvedImage(std::move(text), available));
}

void ImageExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    if (input)
        visitor(*input);
}

bool ImageExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::ImageExpression)
        return false;
    const auto& o = static_cast<const ImageExpression&>(other);
    // Two expressions without input are equal; one with and one without are not. The test also
    // guards the dereference below.
    if (!input || !o.input)
        return !input && !o.input;
    return input->equals(*o.input);
}

FeatureValue ImageExpression::serialize() const {
    // Without an input a default value fills the second place, so the array keeps two members.
    return FeatureValueArray{FeatureValue("image"), input ? input->serialize() : FeatureValue()};
}

}  // namespace vdr::style
