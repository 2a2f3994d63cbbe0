#pragma once

#include <memory>
#include <string>

namespace vdr::style {
class Expression;
}

// Texts with feature property names in braces, "{name}", turned into expressions.
namespace vdr::style::conversion {

// Whether the text holds a brace pair with no brace between.
bool hasTokens(const std::string& text);

// A string expression joining the literal pieces and the looked-up properties.
std::unique_ptr<Expression> convertTokenString(const std::string& text);

}  // namespace vdr::style::conversion
