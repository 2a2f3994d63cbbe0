#include <vdr/style/conversion/token.hpp>

#include <vdr/style/expression/coercion.hpp>
#include <vdr/style/expression/format.hpp>
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/image.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/parser.hpp>

namespace vdr::style::conversion {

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

namespace {

std::unique_ptr<Expression> stringLiteral(std::string text) {
    return std::make_unique<LiteralExpression>(ExpressionValue(std::move(text)));
}

// The builtins used here always resolve for these arguments.
std::unique_ptr<Expression> call(const char* name, ExpressionList arguments) {
    ExpressionParser parser;
    return FunctionCallExpression::create(name, std::move(arguments), parser);
}

}  // namespace

std::unique_ptr<Expression> convertTokenString(const std::string& text) {
    ExpressionList pieces;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto open = text.find('{', position);
        const auto literalEnd = open == std::string::npos ? text.size() : open;
        if (literalEnd > position)
            pieces.push_back(stringLiteral(text.substr(position, literalEnd - position)));
        if (open == std::string::npos)
            break;
        const auto next = text.find_first_of("{}", open + 1);
        if (next == std::string::npos) {
            pieces.push_back(stringLiteral(text.substr(open)));
            break;
        }
        if (text[next] == '}') {
            pieces.push_back(call("get", makeExpressionList(stringLiteral(text.substr(open + 1, next - open - 1)))));
            position = next + 1;
        } else {
            pieces.push_back(stringLiteral(text.substr(open, next - open)));
            position = next;
        }
    }
    if (pieces.empty())
        return stringLiteral(text);
    if (pieces.size() == 1)
        return std::make_unique<CoercionExpression>(type::String, std::move(pieces));
    return call("concat", std::move(pieces));
}

std::unique_ptr<Expression> convertTokenStringToFormat(const std::string& text) {
    std::vector<FormatExpressionSection> sections;
    sections.emplace_back(convertTokenString(text));
    return std::make_unique<FormatExpression>(std::move(sections));
}

std::unique_ptr<Expression> convertTokenStringToImage(const std::string& text) {
    return std::make_unique<ImageExpression>(convertTokenString(text));
}

}  // namespace vdr::style::conversion
