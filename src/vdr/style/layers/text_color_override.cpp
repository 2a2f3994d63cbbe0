/*
 * Answers from the form of the value without evaluating it: a constant's sections are checked in
 * turn, an expression tree is searched recursively, and an undefined value gives false.
 */
#include <vdr/style/layers/text_color_override.hpp>

#include <vdr/style/expression/format.hpp>

namespace vdr::style {

namespace {

bool formatSetsTextColor(const Expression& expression) {
    if (const auto* format = dynamic_cast<const FormatExpression*>(&expression)) {
        for (const auto& section : format->getSections()) {
            // The presence of a colour is enough, whatever it evaluates to.
            if (section.textColor)
                return true;
        }
    }
    bool found = false;
    // The visitor has no way to stop the visit, so once a match is found the short circuit skips
    // the search below the remaining children.
    expression.visitChildren([&](const Expression& child) { found = found || formatSetsTextColor(child); });
    return found;
}

}  // namespace

bool hasTextColorOverride(const StyleValue<Formatted>& textField) {
    if (textField.isConstant()) {
        for (const auto& section : textField.asConstant().sections) {
            if (section.textColor)
                return true;
        }
        return false;
    }
    if (textField.isExpression())
        return formatSetsTextColor(textField.asExpression().getExpression());
    return false;
}

}  // namespace vdr::style
