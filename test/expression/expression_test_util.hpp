/*
 * Helpers that take expression tests from JSON text to a comparable string. Text goes through
 * parseJson and parseWith to an expression, and describe turns its outcome into text that tests
 * compare. parseExpression is for input that must parse, parseErrors for input that must not, and
 * evaluateJson accepts either and reports which it was.
 */
#pragma once

#include <support/stringify.hpp>

#include <vdr/util/json_convertible.hpp>
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/parser.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vdr::style::test {

// A syntax error is recorded as a test failure, but the document is still returned, so callers go
// on with it.
inline JsonDocument parseJson(const std::string& text) {
    JsonDocument document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// Parses JSON text as an expression with the given parser.
inline std::unique_ptr<Expression> parseWith(ExpressionParser& parser, const std::string& json) {
    // The document is a named local so that it outlives the parse, which reads it through the
    // convertible.
    const auto document = parseJson(json);
    return parser.parse(conversion::makeJsonConvertible(document));
}

// A failed parse is recorded here, yet null is returned, so a caller must still check before using
// the result.
inline std::unique_ptr<Expression> parseExpression(const std::string& json,
                                                   std::optional<ExpressionType> expected = std::nullopt) {
    ExpressionParser parser = expected ? ExpressionParser(*expected) : ExpressionParser();
    auto result = parseWith(parser, json);
    EXPECT_TRUE(result) << json << ": " << parser.joinedErrors();
    return result;
}

// The joined errors of a parse that must fail.
inline std::string parseErrors(const std::string& json, std::optional<ExpressionType> expected = std::nullopt) {
    // Both a null result and at least one error are required; input refused silently does not fit
    // this helper.
    ExpressionParser parser = expected ? ExpressionParser(*expected) : ExpressionParser();
    auto result = parseWith(parser, json);
    EXPECT_FALSE(result) << json;
    EXPECT_FALSE(parser.getErrors().empty()) << json;
    return parser.joinedErrors();
}


}  // namespace vdr::style::test

#include <support/test_feature.hpp>

namespace vdr::style::test {

// Text of an outcome: "value <json>" or "failure <message>".
inline std::string describe(const EvaluationOutcome& outcome) {
    return outcome ? "value " + toJsonText(outcome.value()) : "failure " + outcome.error().message;
}

// Parses and evaluates; a parse failure gives "parse <errors>".
inline std::string evaluateJson(const std::string& json, const EvaluationContext& context = {},
                                std::optional<ExpressionType> expected = std::nullopt) {
    // A parse failure is no test failure here: its text is the result, so a table can expect it.
    ExpressionParser parser = expected ? ExpressionParser(*expected) : ExpressionParser();
    auto expression = parseWith(parser, json);
    if (!expression)
        return "parse " + parser.joinedErrors();
    return describe(expression->evaluate(context));
}

struct Case {
    const char* json;
    const char* outcome;
};

// Checks each expression's outcome in one context.
inline void expectAll(std::initializer_list<Case> cases, const EvaluationContext& context = {}) {
    for (const auto& c : cases)
        EXPECT_EQ(evaluateJson(c.json, context), c.outcome) << c.json;
}

}  // namespace vdr::style::test
