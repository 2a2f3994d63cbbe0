/*
 * Checks the two expression kinds that bring a value to a wanted type: assertions, which accept an
 * input only if it already has the type, and coercions, which convert it. Both take a list of
 * inputs and try them in order. Some tests build the expressions by hand from literals and
 * evaluate them, so the operators themselves run; others go through the JSON parser, which folds
 * constant expressions to literals and reports their evaluation failures as parse errors. The
 * remaining tests cover writing back to JSON, equality and possible outputs.
 */
#include <vdr/style/expression/assertion.hpp>
#include <vdr/style/expression/coercion.hpp>
#include <vdr/style/expression/literal.hpp>

#include <gtest/gtest.h>

#include <limits>

#include "expression_test_util.hpp"

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::describe;
using vdr::style::test::parseErrors;
using vdr::style::test::parseExpression;
using vdr::style::test::stringify;

namespace {

std::unique_ptr<Expression> literal(ExpressionValue value) {
    return std::make_unique<LiteralExpression>(std::move(value));
}

// Names the array case explicitly, so that nested braces in the tables become one array value:
// array({1, 2}) is a single input, not two.
ExpressionValue array(ExpressionValueArray values) {
    return ExpressionValue(std::move(values));
}

// Evaluates a coercion built by hand, so that nothing is folded away.
EvaluationOutcome coerce(const ExpressionType& target, std::vector<ExpressionValue> inputs) {
    ExpressionList list;
    for (auto& input : inputs)
        list.push_back(literal(std::move(input)));
    // The empty context is enough because the inputs built here are literals and read nothing from
    // it.
    return CoercionExpression(target, std::move(list)).evaluate({});
}

// Counterpart of coerce() for assertions: also built by hand, so a failing check shows up as an
// evaluation outcome rather than a parse error.
EvaluationOutcome assertType(const ExpressionType& target, std::vector<ExpressionValue> inputs) {
    ExpressionList list;
    for (auto& input : inputs)
        list.push_back(literal(std::move(input)));
    return TypeAssertionExpression(target, std::move(list)).evaluate({});
}

}  // namespace

TEST(CoercionExpression, Conversions) {
    // Already of the target type. It is fed through the coercion below to show that such a value
    // comes out unchanged.
    const VariableAnchorOffsetCollection anchors({{SymbolAnchorType::Top, {1, 2}}});
    struct Case {
        ExpressionType target;
        std::vector<ExpressionValue> inputs;
        // Text made by describe(): "value " and the result as JSON, or "failure " and the message.
        // The whole text is compared, so rewording a message in the library breaks its row here.
        std::string outcome;
    };
    // Rows with two inputs show the fallback: "abc" does not convert to a number, so "7" is tried
    // and gives 7. A number is read from the start of the string, so "12px" gives 12, but "1e999",
    // too large for a double, fails instead of becoming infinity. Short padding arrays are filled
    // from the opposite side: [1,2] gives 1,2,1,2 and [1,2,3] gives 1,2,3,2. For booleans, the
    // string "false", an empty array and NaN all count as true, while an image follows its
    // availability flag.
    const Case cases[] = {
        {type::Number, {"12px"}, "value 12"},
        {type::Number, {" 5.5kg"}, "value 5.5"},
        {type::Number, {"abc"}, "failure Could not convert \"abc\" to number."},
        {type::Number, {"1e999"}, "failure Could not convert \"1e999\" to number."},
        {type::Number, {true}, "failure Could not convert true to number."},
        {type::Number, {NullValue()}, "value 0"},
        {type::Number, {"abc", "7"}, "value 7"},
        {type::Number, {array({1})}, "failure Could not convert [1] to number."},
        {type::Boolean, {0.0}, "value false"},
        {type::Boolean, {""}, "value false"},
        {type::Boolean, {"false"}, "value true"},
        {type::Boolean, {array({})}, "value true"},
        {type::Boolean, {NullValue()}, "value false"},
        {type::Boolean, {std::numeric_limits<double>::quiet_NaN()}, "value true"},
        {type::Boolean, {ResolvedImage("a", true)}, "value true"},
        {type::Boolean, {ResolvedImage("a", false)}, "value false"},
        {type::String, {2.5}, "value \"2.5\""},
        {type::String, {array({1, "a"})}, "value \"[1,\\\"a\\\"]\""},
        {type::Color, {"red"}, "value \"rgba(255,0,0,1)\""},
        {type::Color, {"nope", "red"}, "value \"rgba(255,0,0,1)\""},
        {type::Color, {"nope"}, "failure Could not parse color from value 'nope'"},
        {type::Color, {array({255, 0, 0})}, "value \"rgba(255,0,0,1)\""},
        {type::Color,
         {array({300, 0, 0})},
         "failure Invalid rgba value [300, 0, 0, 1]: 'r', 'g', and 'b' must be between 0 and 255."},
        {type::Color, {array({0, 0, 0, 2})}, "failure Invalid rgba value [0, 0, 0, 2]: 'a' must be between 0 and 1."},
        {type::Color,
         {array({1, 2})},
         "failure Invalid rbga value [1,2]: expected an array containing either three or four numeric values."},
        {type::Color,
         {array({1, 2, "3"})},
         "failure Invalid rbga value [1,2,\"3\"]: expected an array containing either three or four numeric "
         "values."},
        {type::Color, {5.0}, "failure Could not parse color from value '5'"},
        {type::Padding, {4.0}, "value [4.0,4.0,4.0,4.0]"},
        {type::Padding, {array({1, 2})}, "value [1.0,2.0,1.0,2.0]"},
        {type::Padding, {array({1, 2, 3})}, "value [1.0,2.0,3.0,2.0]"},
        {type::Padding, {array({1, 2, 3, 4})}, "value [1.0,2.0,3.0,4.0]"},
        {type::Padding,
         {array({})},
         "failure Invalid padding value []: expected an array containing from one to four numeric values."},
        {type::Padding,
         {array({1, 2, 3, 4, 5})},
         "failure Invalid padding value [1,2,3,4,5]: expected an array containing from one to four numeric values."},
        {type::Padding, {"x"}, "failure Could not parse padding from value '\"x\"'"},
        {type::VariableAnchorOffsetCollection, {array({"top", array({1, 2})})}, "value [\"top\",[1.0,2.0]]"},
        {type::VariableAnchorOffsetCollection, {array({})}, "value []"},
        {type::VariableAnchorOffsetCollection, {anchors}, "value [\"top\",[1.0,2.0]]"},
        {type::VariableAnchorOffsetCollection,
         {array({"top"})},
         "failure Invalid variableAnchorOffset value [\"top\"]: expected an array containing an even number of "
         "values."},
        {type::VariableAnchorOffsetCollection,
         {array({"top", array({1})})},
         "failure Invalid variableAnchorOffset value [\"top\",[1]]: expected a string value as the first and an "
         "array with two elements as the second element of each pair."},
        {type::VariableAnchorOffsetCollection,
         {array({"top", array({1, "a"})})},
         "failure Invalid variableAnchorOffset value [\"top\",[1,\"a\"]]: expected a string value as the first and "
         "an array with two elements as the second element of each pair."},
        {type::VariableAnchorOffsetCollection,
         {array({"middle", array({1, 2})})},
         "failure Invalid variableAnchorOffsetCollection value [\"middle\",[1,2]]: unknown anchor type 'middle'"},
        {type::VariableAnchorOffsetCollection,
         {NullValue()},
         "failure Could not parse variableAnchorOffset from 'null'"},
        {type::Formatted, {3.0}, "value [\"format\",\"3\",{}]"},
    };
    // The inputs are copied for the call, since coerce() moves them out of its own vector and the
    // table is const.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(coerce(c.target, c.inputs)), c.outcome) << toString(c.target) << " " << c.outcome;
    }
}

// A coercion only turns the input into an image name, so the flag in the result is false. The
// number 3.0 is first written as text and gives the name "3".
TEST(CoercionExpression, ToImageIsNeverAvailable) {
    EXPECT_EQ(coerce(type::ResolvedImage, {"icon"}).value(), ExpressionValue(ResolvedImage("icon", false)));
    EXPECT_EQ(coerce(type::ResolvedImage, {3.0}).value(), ExpressionValue(ResolvedImage("3", false)));
}

TEST(CoercionExpression, ToFormattedKeepsTextPastAnEmbeddedNul) {
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // NUL and hold just "a", and the test would prove nothing.
    const std::string text("a\0b", 3);
    const EvaluationOutcome outcome = coerce(type::Formatted, {text});
    ASSERT_TRUE(outcome);
    const auto* formatted = outcome.value().getIf<Formatted>();
    ASSERT_TRUE(formatted);
    ASSERT_EQ(formatted->sections.size(), 1u);
    EXPECT_EQ(formatted->sections[0].text, text);
}

TEST(CoercionExpression, PassesInputFailuresOnUnchanged) {
    ExpressionList inputs;
    // This inner coercion fails while being evaluated, which differs from an input that evaluates
    // well but does not convert. Had the search gone on to "red", the message would be about
    // converting "red" to a number, so the expected text tells the two apart.
    inputs.push_back(std::make_unique<CoercionExpression>(type::Color, makeExpressionList(literal("bad"))));
    inputs.push_back(literal("red"));
    // The first input's own evaluation fails, which ends the search.
    EXPECT_EQ(describe(CoercionExpression(type::Number, std::move(inputs)).evaluate({})),
              "failure Could not parse color from value 'bad'");
    // With no inputs the loop has nothing to try and this message comes out. The parser turns down
    // an empty argument list for "string" and "to-string", as the error table further down shows,
    // so the list is built by hand here.
    EXPECT_EQ(describe(CoercionExpression(type::Number, {}).evaluate({})), "failure Unreachable");
}

TEST(TypeAssertionExpression, TriesInputsInOrder) {
    EXPECT_EQ(describe(assertType(type::String, {1, "b"})), "value \"b\"");
    EXPECT_EQ(describe(assertType(type::String, {"a", "b"})), "value \"a\"");
    EXPECT_EQ(describe(assertType(type::String, {"a", true})), "value \"a\"");
    // When no input fits, the message names the type of the last one tried: boolean for true, not
    // number for 1.
    EXPECT_EQ(describe(assertType(type::String, {1, true})),
              "failure Expected value to be of type string, but found boolean instead.");
    EXPECT_EQ(describe(assertType(type::Array(type::Number, 2), {array({1, 2})})), "value [1,2]");
    // The length is part of the type, so three numbers do not pass as array<number, 2> even though
    // each item fits.
    EXPECT_EQ(describe(assertType(type::Array(type::Number, 2), {array({1, 2, 3})})),
              "failure Expected value to be of type array<number, 2>, but found array<number, 3> instead.");
    // A length of 0 is a real length, distinct from the type without a length on the next line; an
    // empty array satisfies both.
    EXPECT_EQ(describe(assertType(type::Array(type::Number, 0), {array({})})), "value []");
    EXPECT_EQ(describe(assertType(type::Array(type::Number), {array({})})), "value []");
    // The value type does not take in everything: a collator is refused.
    EXPECT_EQ(describe(assertType(type::Value, {Collator(true, true)})),
              "failure Expected value to be of type value, but found collator instead.");
    EXPECT_EQ(describe(TypeAssertionExpression(type::String, {}).evaluate({})), "failure Unreachable");
}

TEST(TypeAssertionExpression, ParseErrorsAndFolding) {
    struct Case {
        const char* json;
        // Starts with "[n]: " when the fault lies in one argument, counted with the operator name
        // as 0. In ["array", "number", -1, ...] the length is at 2, hence "[2]: ". Errors about
        // the argument count, and failures from evaluating a constant, carry no such prefix here.
        const char* errors;
    };
    // Length 0 gets past the parser's check on lengths, so that row fails later, when the constant
    // [1] is evaluated against array<number, 0>.
    const Case errors[] = {
        {"[\"string\"]", "Expected at least one argument."},
        {"[\"array\", \"object\", [\"literal\", []]]",
         "[1]: The item type argument of \"array\" must be one of string, number, boolean"},
        {"[\"array\", 5, [\"literal\", []]]",
         "[1]: The item type argument of \"array\" must be one of string, number, boolean"},
        {"[\"array\", \"number\", -1, [\"literal\", []]]",
         "[2]: The length argument to \"array\" must be a positive integer literal."},
        {"[\"array\", \"number\", 1.5, [\"literal\", []]]",
         "[2]: The length argument to \"array\" must be a positive integer literal."},
        {"[\"array\", \"number\", 0, [\"literal\", [1]]]",
         "Expected value to be of type array<number, 0>, but found array<number, 1> instead."},
        {"[\"number\", \"5\"]", "Expected value to be of type number, but found string instead."},
        {"[\"to-boolean\", 1, 2]", "Expected one argument."},
        {"[\"to-string\", 1, 2]", "Expected one argument."},
        {"[\"to-string\"]", "Expected at least one argument."},
        {"[\"to-number\", \"abc\"]", "Could not convert \"abc\" to number."},
        {"[\"to-color\", [\"literal\", [1, 2]]]",
         "Invalid rbga value [1,2]: expected an array containing either three or four numeric values."},
        {"[\"to-color\", [\"literal\", [300, 0, 0]]]",
         "Invalid rgba value [300, 0, 0, 1]: 'r', 'g', and 'b' must be between 0 and 255."},
        {"[\"to-padding\", [\"literal\", []]]",
         "Invalid padding value []: expected an array containing from one to four numeric values."},
        {"[\"to-number\", true]", "Could not convert true to number."},
    };
    for (const auto& c : errors)
        EXPECT_EQ(parseErrors(c.json), c.errors) << c.json;

    struct Folded {
        const char* json;
        const char* value;
        // Type of the folded literal as text. It keeps what the operator declared: an empty array
        // asserted with length 0 stays array<number, 0>.
        const char* type;
    };
    // The item type "image" yields array<string>, and a null length means that no length is
    // demanded, so its type prints without one.
    const Folded folded[] = {
        {"[\"array\", \"image\", [\"literal\", [\"a\"]]]", "[\"a\"]", "array<string>"},
        {"[\"array\", \"number\", 0, [\"literal\", []]]", "[]", "array<number, 0>"},
        {"[\"array\", \"number\", null, [\"literal\", [1]]]", "[1]", "array<number>"},
        {"[\"to-number\", \"12px\"]", "12", "number"},
        {"[\"to-number\", null]", "0", "number"},
        {"[\"to-color\", [\"literal\", [255, 0, 0]]]", "\"rgba(255,0,0,1)\"", "color"},
        {"[\"to-color\", \"nope\", \"red\"]", "\"rgba(255,0,0,1)\"", "color"},
        {"[\"to-padding\", 4]", "[4.0,4.0,4.0,4.0]", "padding"},
        {"[\"to-boolean\", 0]", "false", "boolean"},
        {"[\"object\", [\"literal\", {}]]", "{}", "object"},
    };
    for (const auto& f : folded) {
        auto e = parseExpression(f.json);
        ASSERT_TRUE(e) << f.json;
        // Being a literal shows that the operator was evaluated during parsing and is no longer in
        // the tree.
        EXPECT_EQ(e->kind, ExpressionKind::Literal) << f.json;
        EXPECT_EQ(toJsonText(e->evaluate({}).value()), f.value) << f.json;
        EXPECT_EQ(toString(e->type), f.type) << f.json;
    }
}

TEST(TypeAssertionExpression, Serialization) {
    // Makes a fresh list on each call, because an expression takes over the list it is given and
    // the inputs are held by unique_ptr.
    auto two = [] {
        ExpressionList list;
        list.push_back(literal(1));
        list.push_back(literal(2));
        return list;
    };
    EXPECT_EQ(
        stringify(TypeAssertionExpression(type::Array(type::Number, 2), makeExpressionList(literal(1))).serialize()),
        "[\"array\",\"number\",2,1.0]");
    // With several inputs and no length, null fills the length's place. Without it the first
    // input, 1.0, would stand where the parser looks for a length. A single input cannot be
    // mistaken that way, so the next case leaves the null out.
    EXPECT_EQ(stringify(TypeAssertionExpression(type::Array(type::Number), two()).serialize()),
              "[\"array\",\"number\",null,1.0,2.0]");
    EXPECT_EQ(stringify(TypeAssertionExpression(type::Array(type::Number), makeExpressionList(literal(1))).serialize()),
              "[\"array\",\"number\",1.0]");
    // The value type is not among the item types the parser accepts, so neither it nor the length
    // is written, although the type has length 2.
    EXPECT_EQ(stringify(TypeAssertionExpression(type::Array(type::Value, 2), two()).serialize()),
              "[\"array\",1.0,2.0]");
    EXPECT_EQ(stringify(TypeAssertionExpression(type::String, two()).serialize()), "[\"string\",1.0,2.0]");
    EXPECT_EQ(stringify(CoercionExpression(type::String, makeExpressionList(literal(1))).serialize()),
              "[\"to-string\",1.0]");
    // Images and formatted text are written under the names "image" and "format" rather than a
    // "to-" name, and "format" also gets an empty options object after its input.
    EXPECT_EQ(stringify(CoercionExpression(type::ResolvedImage, makeExpressionList(literal("a"))).serialize()),
              "[\"image\",\"a\"]");
    EXPECT_EQ(stringify(CoercionExpression(type::Formatted, makeExpressionList(literal("a"))).serialize()),
              "[\"format\",\"a\",{}]");
    EXPECT_EQ(
        stringify(CoercionExpression(type::VariableAnchorOffsetCollection, makeExpressionList(literal(1))).serialize()),
        "[\"to-variableanchoroffset\",1.0]");
    // There is no coercion operator for objects, so the name is empty rather than an error.
    EXPECT_EQ(CoercionExpression(type::Object, makeExpressionList(literal(1))).operatorName(), "");
}

TEST(TypeAssertionExpression, EqualityAndOutputs) {
    TypeAssertionExpression a(type::String, makeExpressionList(literal("x")));
    TypeAssertionExpression b(type::String, makeExpressionList(literal("x")));
    TypeAssertionExpression c(type::Number, makeExpressionList(literal("x")));
    // Same target and input as a, so only the kind of expression sets them apart. The comparison
    // is made from both sides because each class has its own part in equals().
    CoercionExpression d(type::String, makeExpressionList(literal("x")));
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(c));
    EXPECT_FALSE(a.equals(d));
    EXPECT_FALSE(d.equals(a));
    ExpressionList list;
    list.push_back(literal(1));
    list.push_back(literal(2));
    CoercionExpression e(type::Number, std::move(list));
    // One entry for each input, in input order: the literal 2 is at index 1.
    const auto outputs = e.possibleOutputValues();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(*outputs[1], ExpressionValue(2));
}
