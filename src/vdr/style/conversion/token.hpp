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

// A format expression of one section over the joined text, without options.
std::unique_ptr<Expression> convertTokenStringToFormat(const std::string& text);

// An image expression naming the image by the joined text.
std::unique_ptr<Expression> convertTokenStringToImage(const std::string& text);

}  // namespace vdr::style::conversion
