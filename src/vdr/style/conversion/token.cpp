/*
 * Turns text with property names in braces into expressions. One left-to-right scan cuts the text
 * into literals and property lookups, and the format and image variants wrap the expression that
 * scan yields. Both scanning functions use the same brace rule, so they agree on what counts as a
 * token.
 */
#include <vdr/style/conversion/token.hpp>

#include <vdr/style/expression/builders.hpp>
#include <vdr/style/expression/format.hpp>

namespace vdr::style::conversion {

// In "{a{b}" the search restarts at the second brace and finds "{b}". An empty pair "{}" counts as
// a token too.
bool hasTokens(const std::string& text) {
    std::size_t position = 0;
    while (true) {
        const auto open = text.find('{', position);
        if (open == std::string::npos)
            return false;
        const auto next = text.find_first_of("{}", open + 1);
        if (next == std::string::npos)
            return false;
        if (text[next] == '}')
            return true;
        // A second "{" first: the first one opens nothing.
        position = next;
    }
}

std::unique_ptr<Expression> convertTokenString(const std::string& text) {
    ExpressionList pieces;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto open = text.find('{', position);
        const auto literalEnd = open == std::string::npos ? text.size() : open;
        if (literalEnd > position)
            pieces.push_back(makeStringLiteral(text.substr(position, literalEnd - position)));
        if (open == std::string::npos)
            break;
        const auto next = text.find_first_of("{}", open + 1);
        // An opening brace with no brace after it is plain text: "ab{cd" gives the literals "ab"
        // and "{cd".
        if (next == std::string::npos) {
            pieces.push_back(makeStringLiteral(text.substr(open)));
            break;
        }
        if (text[next] == '}') {
            pieces.push_back(makeGetExpression(text.substr(open + 1, next - open - 1)));
            position = next + 1;
        } else {
            // Text before a second opening brace stays literal, brace included, and the scan
            // resumes at that second brace: "{a{b}" gives the literal "{a" and a lookup of "b".
            pieces.push_back(makeStringLiteral(text.substr(open, next - open)));
            position = next;
        }
    }
    // Only empty text yields no pieces.
    if (pieces.empty())
        return makeStringLiteral(text);
    // A lone lookup such as "{name}" may give a value that is not a string, so it is coerced to
    // keep the result a string.
    if (pieces.size() == 1)
        return makeToStringCoercion(std::move(pieces.front()));
    return makeConcatExpression(std::move(pieces));
}

std::unique_ptr<Expression> convertTokenStringToFormat(const std::string& text) {
    std::vector<FormatExpressionSection> sections;
    sections.emplace_back(convertTokenString(text));
    return std::make_unique<FormatExpression>(std::move(sections));
}

std::unique_ptr<Expression> convertTokenStringToImage(const std::string& text) {
    return makeImageExpression(convertTokenString(text));
}

}  // namespace vdr::style::conversion
