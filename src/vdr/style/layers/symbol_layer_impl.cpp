/*
 * Works out what a symbol layer's text settings imply: whether labels carry their own colours,
 * whether a new text colour matters to such labels, and which font stacks may be needed.
 * textFieldChanged has to run after every change of the text field, because textColorDifference
 * relies on the stored flag and does not look at the field again.
 */
#include <vdr/style/layers/generated/symbol_layer_impl.hpp>

#include <vdr/style/expression/value_conversion.hpp>
#include <vdr/style/layers/text_color_override.hpp>
#include <vdr/util/logging.hpp>

namespace vdr::style {

void SymbolLayer::Impl::textFieldChanged() {
    // Computed while this Impl is still private to the map thread, so readers
    // on other threads only ever see a settled flag.
    textFieldColorOverride = hasTextColorOverride(layout.textField);
}

bool SymbolLayer::Impl::textColorDifference(const Impl& other) const {
    if (!textFieldColorOverride)
        return false;
    const auto& mine = paint.textColor.value;
    const auto& theirs = other.paint.textColor.value;
    // Only two constants are compared. With the flag set, red against blue gives true, while red
    // against an expression gives false.
    if (!mine.isConstant() || !theirs.isConstant())
        return false;
    return !(mine.asConstant() == theirs.asConstant());
}

void SymbolLayer::Impl::populateFontStack(FontStackSet& fontStacks) const {
    if (layout.textField.isUndefined())
        return;
    const auto& textFont = layout.textFont;
    // The default goes in as one stack of two names, not as two stacks.
    if (textFont.isUndefined()) {
        fontStacks.insert({"Open Sans Regular", "Arial Unicode MS Regular"});
        return;
    }
    if (textFont.isConstant()) {
        fontStacks.insert(textFont.asConstant());
        return;
    }
    // An expression may pick a different stack for each feature, so every stack it could produce
    // is collected.
    for (const auto& output : textFont.asExpression().getExpression().possibleOutputValues()) {
        std::optional<FontStack> stack;
        if (output)
            stack = expressionValueAs<std::vector<std::string>>(*output);
        // Reached when an output cannot be told in advance or is not a list of strings. Stacks
        // inserted by earlier rounds stay in the set, and later outputs are not examined.
        if (!stack) {
            Logger::record(LogSeverity::Warning, LogEvent::ParseStyle,
                           "Layer '" + id +
                               "' has an invalid value for text-font and will not render text. Output values must be "
                               "contained as literals within the expression.");
            return;
        }
        fontStacks.insert(std::move(*stack));
    }
}

}  // namespace vdr::style
