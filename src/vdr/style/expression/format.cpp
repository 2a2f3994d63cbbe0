/*
 * Reads, evaluates and writes formatted text: a list of sections, each an image or a text with an
 * optional font scale, font stack and colour. The converter builds a Formatted from constant data,
 * while FormatExpression::parse() builds sections of child expressions that evaluate() turns into
 * a Formatted for a given context. FormatSectionOverrideExpression yields a property's value from
 * the section in the context, or else from its default. Both expression classes work out their
 * dependencies from their children at construction, so the children must not change afterwards.
 */
#include <vdr/style/expression/format.hpp>

#include <vdr/style/expression/parser.hpp>
#include <vdr/style/expression/property_expression.hpp>
#include <vdr/style/expression/value_conversion.hpp>

namespace vdr::style {

using conversion::ConversionError;
using conversion::ConvertibleValue;

std::optional<Formatted> conversion::Converter<Formatted>::operator()(const ConvertibleValue& value,
                                                                      ConversionError& error) const {
    // Anything but an array must be readable as text and becomes the whole value. An array is a
    // list of sections: [["Hi", {"font-scale": 1.5}], [["image", "pin"]]] holds a text and an
    // image.
    if (!value.isArray()) {
        auto text = value.toString();
        if (!text) {
            error.message = "Formatted must be plain string or array type.";
            return std::nullopt;
        }
        return Formatted(text->c_str());
    }
    auto fail = [&](const char* message) -> std::optional<Formatted> {
        error.message = message;
        return std::nullopt;
    };
    Formatted result;
    for (std::uint32_t i = 0; i < value.arrayLength(); ++i) {
        const ConvertibleValue section = value.arrayMember(i);
        // The length is tested here so that arrayMember(0) below has a member to read.
        if (!section.isArray() || section.arrayLength() == 0) {
            return fail("Section has to contain a text and std::optional parameters or an image.");
        }
        const ConvertibleValue first = section.arrayMember(0);
        // A nested array marks an image, since a text section starts with the text itself.
        if (first.isArray()) {
            if (first.arrayLength() < 2)
                return fail("Image section has to contain image name.");
            // A first member that is no text gives an empty optional, which differs from "image"
            // as well, so it fails here too.
            if (first.arrayMember(0).toString() != std::optional<std::string>("image")) {
                return fail("Serialized image section has to contain 'image' operator.");
            }
            auto name = first.arrayMember(1).toString();
            if (!name)
                return fail("Serialized image section agument has to be of a String type.");
            result.sections.emplace_back(ResolvedImage(*name));
            continue;
        }
        auto text = first.toString();
        if (!text)
            return fail("Section has to contain a text.");
        std::optional<double> fontScale;
        std::optional<FontStack> fontStack;
        std::optional<Color> textColor;
        if (section.arrayLength() > 1) {
            const ConvertibleValue options = section.arrayMember(1);
            if (!options.isObject())
                return fail("Parameters have to be enclosed in an object.");
            if (auto scale = options.objectMember("font-scale"))
                fontScale = scale->toDouble();
            if (auto fonts = options.objectMember("text-font")) {
                if (!fonts->isArray())
                    return fail("Font stack has to be an array.");
                FontStack stack;
                // An empty array gives a stack that is set but empty, unlike a missing text-font.
                for (std::uint32_t j = 0; j < fonts->arrayLength(); ++j) {
                    auto font = fonts->arrayMember(j).toString();
                    if (!font)
                        return fail("Font has to be a string.");
                    stack.push_back(std::move(*font));
                }
                fontStack = std::move(stack);
            }
            if (auto colour = options.objectMember("text-color")) {
                // The colour converter's own texts; it lives with the style conversion.
                auto colourText = colour->toString();
                if (!colourText)
                    return fail("value must be a string");
                textColor = Color::parse(*colourText);
                if (!textColor)
                    return fail("value must be a valid color");
            }
        }
        result.sections.emplace_back(std::move(*text), fontScale, std::move(fontStack), textColor);
    }
    return result;
}

namespace {

// Joins the dependency bits of contents and options. An unset option is a null pointer and adds
// nothing; children with the bits 1 and 4 give 5.
std::uint32_t sectionDependencies(const std::vector<FormatExpressionSection>& sections) {
    std::uint32_t bits = 0;
    for (const auto& s : sections) {
        for (const auto* e : {s.content.get(), s.fontScale.get(), s.textFont.get(), s.textColor.get()}) {
            if (e)
                bits |= e->dependencies;
        }
    }
    return bits;
}

// Two unset options are equal. The first test ensures that b is set whenever a is, so *b can be
// read.
bool optionEqual(const std::shared_ptr<Expression>& a, const std::shared_ptr<Expression>& b) {
    if (bool(a) != bool(b))
        return false;
    return !a || a->equals(*b);
}

}  // namespace

// The base is initialised before the members, so the dependencies are read from sections_ before
// it is moved from.
FormatExpression::FormatExpression(std::vector<FormatExpressionSection> sections_)
    : Expression(ExpressionKind::FormatExpression, type::Formatted, sectionDependencies(sections_)),
      sections(std::move(sections_)) {}

// Member 0 is the operator name, so the arguments start at 1. ["format", "a", {"font-scale": 2},
// "b"] gives two sections, the first with a scale and the second with no options.
std::unique_ptr<Expression> FormatExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    if (length < 2) {
        parser.addError("Expected at least one argument.");
        return nullptr;
    }
    // An options object needs a content before it to belong to.
    if (value.arrayMember(1).isObject()) {
        parser.addError("First argument must be an image or text section.");
        return nullptr;
    }
    std::vector<FormatExpressionSection> sections;
    bool afterContent = false;
    for (std::uint32_t i = 1; i < length; ++i) {
        const ConvertibleValue element = value.arrayMember(i);
        // Only an object straight after a content holds its options, and afterContent also
        // guarantees that back() has a section to return. A second object in a row is parsed as a
        // content.
        if (afterContent && element.isObject()) {
            auto& section = sections.back();
            const std::pair<const char*, ExpressionType> options[] = {
                {"font-scale", type::Number},
                {"text-font", type::Array(type::String)},
                {"text-color", type::Color},
            };
            // The order must match that of the options above, as one index serves both.
            std::shared_ptr<Expression>* targets[] = {&section.fontScale, &section.textFont, &section.textColor};
            for (std::size_t o = 0; o < 3; ++o) {
                if (auto member = element.objectMember(options[o].first)) {
                    // evaluate() reads the scale with getDouble() and no check of its own, so it
                    // relies on the type asked for here.
                    auto parsed = parser.parseArgument(*member, 1, options[o].second);
                    if (!parsed)
                        return nullptr;
                    *targets[o] = std::move(parsed);
                }
            }
            afterContent = false;
            continue;
        }
        // The content is asked for as a plain value because evaluate() tells an image from a text
        // only by the result.
        auto content = parser.parseArgument(element, 1, type::Value);
        if (!content) {
            parser.addError("Cannot parse formatted section.");
            return nullptr;
        }
        sections.emplace_back(std::move(content));
        afterContent = true;
    }
    return std::make_unique<FormatExpression>(std::move(sections));
}

// The first child that fails ends the evaluation and its failure is returned, so no partly built
// text gets out.
EvaluationOutcome FormatExpression::evaluate(const EvaluationContext& context) const {
    Formatted result;
    for (const auto& section : sections) {
        EvaluationOutcome content = section.content->evaluate(context);
        if (!content)
            return content;
        // The options of an image are not evaluated, so an error in them cannot fail it. An empty
        // image adds no section.
        if (const auto* image = content.value().getIf<ResolvedImage>()) {
            if (!image->empty())
                result.sections.emplace_back(*image);
            continue;
        }
        std::optional<double> fontScale;
        std::optional<FontStack> fontStack;
        std::optional<Color> textColor;
        if (section.fontScale) {
            EvaluationOutcome scale = section.fontScale->evaluate(context);
            if (!scale)
                return scale;
            fontScale = scale.value().getDouble();
        }
        if (section.textFont) {
            EvaluationOutcome fonts = section.textFont->evaluate(context);
            if (!fonts)
                return fonts;
            fontStack = expressionValueAs<std::vector<std::string>>(fonts.value());
            // An empty result must fail here, or it would pass for an option that was left out.
            if (!fontStack)
                return EvaluationFailure{"Format text-font option must evaluate to an array of strings"};
        }
        if (section.textColor) {
            EvaluationOutcome colour = section.textColor->evaluate(context);
            if (!colour)
                return colour;
            textColor = expressionValueAs<Color>(colour.value());
            if (!textColor)
                return EvaluationFailure{"Format text-color option must evaluate to Color"};
        }
        // Any content but an image goes through toString(), so a number or a boolean becomes its
        // text form.
        result.sections.emplace_back(toString(content.value()), fontScale, std::move(fontStack), textColor);
    }
    return ExpressionValue(std::move(result));
}

void FormatExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    for (const auto& s : sections) {
        visitor(*s.content);
        if (s.fontScale)
            visitor(*s.fontScale);
        if (s.textFont)
            visitor(*s.textFont);
        if (s.textColor)
            visitor(*s.textColor);
    }
}

// Sections are compared by position, so the same sections in another order are not equal.
bool FormatExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::FormatExpression)
        return false;
    const auto& o = static_cast<const FormatExpression&>(other);
    if (sections.size() != o.sections.size())
        return false;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& a = sections[i];
        const auto& b = o.sections[i];
        if (!a.content->equals(*b.content) || !optionEqual(a.fontScale, b.fontScale) ||
            !optionEqual(a.textFont, b.textFont) || !optionEqual(a.textColor, b.textColor)) {
            return false;
        }
    }
    return true;
}

// An options object is written after each content, even when it is empty, and parse() takes it as
// belonging to that content. A lone content c gives ["format", c, {}].
FeatureValue FormatExpression::serialize() const {
    FeatureValueArray result{FeatureValue("format")};
    for (const auto& s : sections) {
        result.push_back(s.content->serialize());
        PropertyMap options;
        if (s.fontScale)
            options.emplace("font-scale", s.fontScale->serialize());
        if (s.textFont)
            options.emplace("text-font", s.textFont->serialize());
        if (s.textColor)
            options.emplace("text-color", s.textColor->serialize());
        result.emplace_back(std::move(options));
    }
    return result;
}

// The lambda runs while the base is built, before defaultValue_ is moved into its member. A
// default expression adds its own dependencies to the feature and override bits; a constant adds
// none.
FormatSectionOverrideExpression::FormatSectionOverrideExpression(ExpressionType type_, Default defaultValue_,
                                                                 std::string propertyName_)
    : Expression(
          ExpressionKind::FormatSectionOverride, std::move(type_),
          ExpressionDependency::Feature | ExpressionDependency::Override | [&]() -> std::uint32_t {
              const auto* property = defaultValue_.getIf<std::shared_ptr<const ExpressionProperty<Color>>>();
              return property && *property ? (*property)->getExpression().dependencies : 0;
          }()),
      defaultValue(std::move(defaultValue_)),
      propertyName(std::move(propertyName_)) {}

// Null when the default is a constant or an empty pointer, so callers test the result instead of
// the variant.
const Expression* FormatSectionOverrideExpression::defaultExpression() const {
    const auto* property = defaultValue.getIf<std::shared_ptr<const ExpressionProperty<Color>>>();
    return property && *property ? &(*property)->getExpression() : nullptr;
}

// The section's own value wins, then the constant default, then the default expression evaluated
// in the same context. With none of these the result is a default-constructed value.
EvaluationOutcome FormatSectionOverrideExpression::evaluate(const EvaluationContext& context) const {
    if (context.formattedSection) {
        if (const auto* object = context.formattedSection->getIf<ExpressionValueObject>()) {
            // A section without an entry of this name falls through to the default.
            if (auto it = object->find(propertyName); it != object->end())
                return it->second;
        }
    }
    if (const auto* constant = defaultValue.getIf<Color>())
        return ExpressionValue(*constant);
    if (const auto* expression = defaultExpression())
        return expression->evaluate(context);
    return ExpressionValue();
}

// A constant default is no expression, so there is nothing to visit for it.
void FormatSectionOverrideExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    if (const auto* expression = defaultExpression())
        visitor(*expression);
}

bool FormatSectionOverrideExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::FormatSectionOverride)
        return false;
    const auto& o = static_cast<const FormatSectionOverrideExpression&>(other);
    if (type != o.type || propertyName != o.propertyName)
        return false;
    const auto* a = defaultValue.getIf<Color>();
    const auto* b = o.defaultValue.getIf<Color>();
    if (a && b)
        return *a == *b;
    const auto* x = defaultExpression();
    const auto* y = o.defaultExpression();
    // A constant does not equal an expression, even one that would evaluate to the same colour:
    // from here on both defaults must be expressions.
    return !a && !b && x && y && x->equals(*y);
}

}  // namespace vdr::style
