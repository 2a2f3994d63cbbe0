/*
 * Pins down how JSON text becomes a typed expression tree and which error texts come out when it
 * cannot. The first tests compare error messages and their index paths, then the checks, wrappers
 * and constant folding applied when a parse result meets an expected type. A table test ties the
 * operator lookup to its hash order. The remaining tests build deeply nested text in loops and
 * hold the parser to its limits on depth, parse steps and evaluation work. Child parsers write
 * into the error list of their parent, so one list describes a whole parse.
 */
#include <vdr/style/expression/assertion.hpp>
#include <vdr/style/expression/coercion.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/operator_table.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/rapidjson.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <set>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::parseErrors;
using vdr::style::test::parseExpression;

namespace {

// A node of type value whose result comes from the context, so it never folds.
class ZoomAsValue final : public Expression {
public:
    // The kind At has no meaning of its own here: the wrapping test looks for it to see that a
    // node came back without a wrapper. The Zoom dependency is what the wrappers have to pass on.
    ZoomAsValue() : Expression(ExpressionKind::At, type::Value, ExpressionDependency::Zoom) {}
    EvaluationOutcome evaluate(const EvaluationContext& context) const override {
        // Failing without a zoom gives the tests an inner error, so they can check that a wrapper
        // hands it on unchanged.
        if (!context.zoom)
            return EvaluationFailure{"no zoom"};
        // The result is a number although the declared type is value, so an assertion to string
        // has something to reject and a coercion something to convert.
        return ExpressionValue(double(*context.zoom));
    }
    void visitChildren(const std::function<void(const Expression&)>&) const override {}
    bool equals(const Expression& other) const override { return other.kind == kind; }
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    std::string operatorName() const override { return "zoom"; }
};

}  // namespace

// A key is the path of array indexes from the root to the element at fault. An error about the
// root itself has no prefix, a bad operator name is reported at [0], and the empty array inside
// ["number", ["string", []]] is reported at [1][1].
TEST(ExpressionParser, ErrorsCarryTheKeyOfTheirElement) {
    struct Case {
        const char* json;
        const char* errors;
    };
    // The texts are compared whole, so rewording a message in the parser means changing it here
    // too. The hint differs on purpose: an empty array suggests ["literal", []], a bad name
    // suggests ["literal", [...]].
    const Case cases[] = {
        {"[]", "Expected an array with at least one element. If you wanted a literal array, use [\"literal\", []]."},
        {"[1, 2]",
         "[0]: Expression name must be a string, but found number instead. If you wanted a literal array, use "
         "[\"literal\", [...]]."},
        {"[null]",
         "[0]: Expression name must be a string, but found null instead. If you wanted a literal array, use "
         "[\"literal\", [...]]."},
        {"[[\"a\"]]",
         "[0]: Expression name must be a string, but found array instead. If you wanted a literal array, use "
         "[\"literal\", [...]]."},
        {"[{}]",
         "[0]: Expression name must be a string, but found object instead. If you wanted a literal array, use "
         "[\"literal\", [...]]."},
        {"[true]",
         "[0]: Expression name must be a string, but found boolean instead. If you wanted a literal array, use "
         "[\"literal\", [...]]."},
        {"{\"a\": 1}", "Bare objects invalid. Use [\"literal\", {...}] instead."},
        {"[\"string\", {\"a\": 1}]", "[1]: Bare objects invalid. Use [\"literal\", {...}] instead."},
        {"[\"foo\"]", "[0]: Unknown expression \"foo\". If you wanted a literal array, use [\"literal\", [...]]."},
        {"[\"to-variableanchoroffset\", 1]",
         "[0]: Unknown expression \"to-variableanchoroffset\". If you wanted a literal array, use [\"literal\", "
         "[...]]."},
        {"[\"number\", [\"string\", []]]",
         "[1][1]: Expected an array with at least one element. If you wanted a literal array, use [\"literal\", "
         "[]]."},
        {"[\"literal\"]", "'literal' expression requires exactly one argument, but found 0 instead."},
        {"[\"literal\", 1, 2]", "'literal' expression requires exactly one argument, but found 2 instead."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseErrors(c.json), c.errors) << c.json;
}

// The child is built on the parent's shared error list and the key "[2]", so its two errors raise
// the parent's count to three. The index given to addError is appended to the key: "[2]" with
// index 1 becomes "[2][1]". An error at the root gets no key and no colon.
TEST(ExpressionParser, JoinedErrorsGivesOneLinePerError) {
    ExpressionParser parser;
    parser.addError("first");
    ExpressionParser child("[2]", parser.sharedErrors(), std::nullopt, nullptr);
    child.addError("second");
    child.addError("third", 1);
    EXPECT_EQ(parser.getErrors().size(), 3u);
    EXPECT_EQ(parser.joinedErrors(), "first\n[2]: second\n[2][1]: third");
    EXPECT_EQ(ExpressionParser().joinedErrors(), "");
}

TEST(ExpressionParser, ExpectedTypes) {
    // A string literal where a colour is expected is coerced and folds into a colour.
    auto red = parseExpression("\"red\"", type::Color);
    // Stops the test here if parsing failed, since the next lines dereference the pointer.
    ASSERT_TRUE(red);
    EXPECT_EQ(red->kind, ExpressionKind::Literal);
    // The cast is sound only because the line above expects the Literal kind; the coercion itself
    // must be gone after folding.
    EXPECT_EQ(static_cast<const LiteralExpression&>(*red).getValue(), ExpressionValue(Color{1, 0, 0, 1}));

    // The coercion of a constant runs while parsing, so a string that is no colour is a parse
    // error and does not wait for evaluation.
    EXPECT_EQ(parseErrors("\"nope\"", type::Color), "Could not parse color from value 'nope'");
    EXPECT_EQ(parseErrors("true", type::Number), "Expected number but found boolean instead.");
    // to-number has the definite type number, not value, so no assertion or coercion is put around
    // it and the mismatch is reported directly.
    EXPECT_EQ(parseErrors("[\"to-number\", 1]", type::String), "Expected string but found number instead.");
    // The literal's type includes its length, so three elements do not fit an expected length of
    // two.
    EXPECT_EQ(parseErrors("[\"literal\", [1, 2, 3]]", type::Array(type::Number, 2)),
              "Expected array<number, 2> but found array<number, 3> instead.");
    // An asserted array without a length has an unknown length, which does not satisfy a required
    // length of two.
    EXPECT_EQ(parseErrors("[\"array\", \"number\", [\"literal\", [1]]]", type::Array(type::Number, 2)),
              "Expected array<number, 2> but found array<number> instead.");
    EXPECT_TRUE(parseExpression("[\"literal\", [1, 2]]", type::Array(type::Number, 2)));
    // The plain empty array literal fits any array type without a length.
    EXPECT_TRUE(parseExpression("[\"literal\", []]", type::Array(type::String)));
    EXPECT_TRUE(parseExpression("[\"literal\", []]", type::Array(type::Number)));
    // An error-typed result passes every check.
    EXPECT_FALSE(checkTypeMatch(type::Number, type::Error));
}

// A result of type value is not rejected when a narrower type is expected; it is wrapped in a node
// that checks or converts it at evaluation time. The plain types and arrays are paired with an
// assertion, while colour, padding and anchor offsets are paired with a coercion.
TEST(ExpressionParser, WrapsValueTypedResults) {
    struct Case {
        ExpressionType expected;
        std::optional<TypeAnnotationOption> option;
        ExpressionKind kind;
        const char* name;
    };
    // A row without an option takes the one that matches its expected kind: Coerce for a Coercion
    // row, Assert otherwise. Only the last two rows set it, to show that string can also be
    // coerced and that Omit leaves the node as it was.
    const Case cases[] = {
        {type::String, std::nullopt, ExpressionKind::TypeAssertion, "string"},
        {type::Number, std::nullopt, ExpressionKind::TypeAssertion, "number"},
        {type::Boolean, std::nullopt, ExpressionKind::TypeAssertion, "boolean"},
        {type::Object, std::nullopt, ExpressionKind::TypeAssertion, "object"},
        {type::Array(type::Number, 2), std::nullopt, ExpressionKind::TypeAssertion, "array"},
        {type::Color, std::nullopt, ExpressionKind::Coercion, "to-color"},
        {type::Padding, std::nullopt, ExpressionKind::Coercion, "to-padding"},
        {type::VariableAnchorOffsetCollection, std::nullopt, ExpressionKind::Coercion, "to-variableanchoroffset"},
        {type::String, TypeAnnotationOption::Coerce, ExpressionKind::Coercion, "to-string"},
        {type::String, TypeAnnotationOption::Omit, ExpressionKind::At, "zoom"},
    };
    for (const auto& c : cases) {
        auto wrapped =
            wrapForExpectedType(std::make_unique<ZoomAsValue>(), c.expected,
                                c.option.value_or(c.kind == ExpressionKind::Coercion ? TypeAnnotationOption::Coerce
                                                                                     : TypeAnnotationOption::Assert));
        EXPECT_EQ(wrapped->kind, c.kind) << c.name;
        EXPECT_EQ(wrapped->operatorName(), c.name);
        // With Omit the node keeps its own type value, so comparing it with the expected type
        // would fail.
        if (c.kind != ExpressionKind::At) {
            EXPECT_EQ(wrapped->type, c.expected) << c.name;
        }
        // A wrapper must carry the dependencies of its child; if it lost them, the result would
        // look constant and could be folded without a zoom.
        EXPECT_EQ(wrapped->dependencies, ExpressionDependency::Zoom) << c.name;
    }

    auto asserted = wrapForExpectedType(std::make_unique<ZoomAsValue>(), type::String, TypeAnnotationOption::Assert);
    // Zoom 3 evaluates to the number 3, which the string assertion refuses, while the coercion
    // below turns the same number into "3" without decimals.
    EXPECT_EQ(asserted->evaluate(EvaluationContext(3.f)).error().message,
              "Expected value to be of type string, but found number instead.");
    auto coerced = wrapForExpectedType(std::make_unique<ZoomAsValue>(), type::String, TypeAnnotationOption::Coerce);
    EXPECT_EQ(coerced->evaluate(EvaluationContext(3.f)).value(), ExpressionValue("3"));
    EXPECT_EQ(coerced->evaluate(EvaluationContext()).error().message, "no zoom");
}

// An annotation over constant input is evaluated during the parse and replaced by a literal. In "
// 5.5kg" the leading space and the trailing letters are ignored, which leaves 5.5.
TEST(ExpressionParser, FoldsConstantAnnotations) {
    auto folded = parseExpression("[\"to-number\", \" 5.5kg\"]");
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->kind, ExpressionKind::Literal);
    EXPECT_EQ(folded->evaluate({}).value(), ExpressionValue(5.5));

    // Folding keeps an asserted array type even though the elements are narrower.
    auto array = parseExpression("[\"array\", [\"literal\", [1, 2]]]");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->kind, ExpressionKind::Literal);
    EXPECT_EQ(toString(array->type), "array");

    // Folding works through several layers: the number 1 becomes "1", which then passes the string
    // assertion, so a single literal remains.
    auto nested = parseExpression("[\"string\", [\"to-string\", [\"number\", 1]]]");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->kind, ExpressionKind::Literal);
    EXPECT_EQ(nested->evaluate({}).value(), ExpressionValue("1"));

    // Zoom is known only at evaluation time, so the assertion has to stay in the tree.
    auto zoom = parseExpression("[\"number\", [\"zoom\"]]");
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->kind, ExpressionKind::TypeAssertion);
    EXPECT_FALSE(isConstantExpression(*zoom));
}

// Together the checks prove that the table holds exactly these names: both sides have 37 entries,
// each entry's name is in the set, and find returns the address of that very entry, which two
// entries with the same name could not both satisfy.
TEST(OperatorParserTable, HoldsTheOperatorsInHashOrder) {
    const std::set<std::string> names = {
        ">=",          "all",    "collator",   "string",   "number",    "any",
        "distance",    "within", "<",          ">",        "in",        "number-format",
        "to-boolean",  "let",    "at",         "index-of", "to-number", "boolean",
        "slice",       "match",  "length",     "coalesce", "var",       "array",
        "interpolate", "!=",     "==",         "<=",       "to-color",  "case",
        "to-string",   "image",  "to-padding", "object",   "format",    "step",
        "literal"};
    // Also guards the fixed index 36 used below.
    ASSERT_EQ(OperatorParserTable::size(), 37u);
    // A set drops duplicates, so a name typed twice in the list above would show up here as a
    // smaller count.
    ASSERT_EQ(names.size(), 37u);
    for (std::size_t i = 0; i < OperatorParserTable::size(); ++i) {
        const auto& entry = OperatorParserTable::at(i);
        EXPECT_TRUE(names.count(entry.name)) << entry.name;
        EXPECT_EQ(OperatorParserTable::find(entry.name), &entry);
        if (i) {
            // Equal hashes are allowed next to each other; only a descending pair would break the
            // order.
            EXPECT_LE(OperatorParserTable::at(i - 1).hash, entry.hash);
        }
    }
    EXPECT_EQ(std::string(OperatorParserTable::at(0).name), ">=");
    EXPECT_EQ(std::string(OperatorParserTable::at(36).name), "literal");
    // These are the known 32-bit FNV-1a results. The empty string gives the starting value; for
    // "a" the low byte 0xc5 is xored with 0x61 to 0xa4 before the multiplication. A changed hash
    // function would put the table out of order.
    EXPECT_EQ(fnv1a(""), 0x811c9dc5u);
    EXPECT_EQ(fnv1a("a"), 0xe40c292cu);
    // Lookup is exact, so a trailing space or a capital letter misses. "get" is absent from the
    // table yet still parses, as the last test relies on; "to-variableanchoroffset" is the name of
    // a coercion node but cannot be written as a call.
    for (const char* name : {"to-variableanchoroffset", "get", "", "literal ", "Literal"}) {
        EXPECT_FALSE(OperatorParserTable::contains(name)) << name;
    }
}

// Hosts hand over nested values that no JSON parse has limited; a parse over
// them must end in an error, not in an exhausted stack.
TEST(ExpressionParser, RefusesCallsNestedDeeperThanTheConversionLimit) {
    struct Form {
        const char* open;   // the text before the inner value, once per level
        const char* close;  // the text after it
        const char* leaf;
        ExpressionType expected;
    };
    // Each form reaches the nested value by a different route through the parser, so a route that
    // failed to count its level would show up on its own.
    const Form forms[] = {
        {"[\"!\", ", "]", "true", type::Boolean},           // a builtin call
        {"[\"to-color\", ", "]", "\"red\"", type::Color},   // an operator of the table
        {"[\"let\", \"a\", 1, ", "]", "2", type::Number},   // bindings in scope
        {"[\"case\", false, 0, ", "]", "1", type::Number},  // a branch
        {"[\"coalesce\", ", "]", "\"a\"", type::Value},
    };
    // Two levels of the first form give ["!", ["!", true]]. The leaf is not an array and does not
    // count as a level.
    const auto nested = [](const Form& form, std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i)
            text += form.open;
        text += form.leaf;
        for (std::size_t i = 0; i < levels; ++i)
            text += form.close;
        return text;
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.open);
        // The root and 255 enclosed calls make 256 levels: still an expression.
        {
            ExpressionParser parser(form.expected);
            EXPECT_TRUE(test::parseWith(parser, nested(form, 256))) << parser.joinedErrors();
        }
        // 257 is the first depth refused; 20000 shows that the descent ends at the limit and does
        // not go on to the leaf.
        for (const std::size_t levels : {257u, 20000u}) {
            const std::string text = nested(form, levels);
            JsonDocument document;
            // The iterative reader: the test's own parse must not recurse either.
            document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
            ASSERT_FALSE(document.HasParseError());
            ExpressionParser parser(form.expected);
            EXPECT_FALSE(parser.parse(conversion::makeJsonConvertible(document)));
            // The enclosing calls must add no errors of their own while the failure travels back
            // up through them. The assertion also protects the index on the next line.
            ASSERT_EQ(parser.getErrors().size(), 1u) << levels;
            EXPECT_EQ(parser.getErrors()[0].message, "Expression nests deeper than 256 levels");
        }
    }
}

// The literal call is itself one level, so 255 containers inside it reach the limit of 256 and 256
// containers exceed it.
TEST(ExpressionParser, RefusesLiteralsNestedDeeperThanTheConversionLimit) {
    // Arrays and objects inside a literal count as levels of the expression.
    const auto literal = [](std::size_t levels, bool objects) {
        std::string text = "[\"literal\", ";
        for (std::size_t i = 0; i < levels; ++i)
            text += objects ? "{\"a\": " : "[";
        text += "1";
        for (std::size_t i = 0; i < levels; ++i)
            text += objects ? "}" : "]";
        return text + "]";
    };
    for (const bool objects : {false, true}) {
        SCOPED_TRACE(objects);
        EXPECT_TRUE(test::parseExpression(literal(255, objects)));
        for (const std::size_t levels : {256u, 20000u}) {
            const std::string text = literal(levels, objects);
            JsonDocument document;
            document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
            ASSERT_FALSE(document.HasParseError());
            ExpressionParser parser;
            EXPECT_FALSE(parser.parse(conversion::makeJsonConvertible(document)));
            ASSERT_EQ(parser.getErrors().size(), 1u) << levels;
            EXPECT_EQ(parser.getErrors()[0].message, "Expression nests deeper than 256 levels");
        }
    }
}

// A call that fits no signature parses its arguments again to word the error:
// the errors of a chain of failing calls must come from one parse per level,
// not two (the parse took seconds at 22 levels and doubled with each).
TEST(ExpressionParser, FailingNestedCallsParseInTimeLinearInTheirDepth) {
    struct Chain {
        const char* open;
        const char* close;
        const char* leaf;
        const char* keyPerLevel;  // of the innermost failure
        const char* message;
    };
    // In the second and third chains a level consists of two calls, which is why its key has two
    // parts: [1] is the argument of "!" and [3] the last element of the call inside it.
    const Chain chains[] = {
        {"[\"!\", ", "]", "5", "[1]", "Expected arguments of type (boolean), but found (number) instead."},
        // Through operators of the table and let bindings in between.
        {"[\"!\", [\"case\", false, true, ", "]]", "5", "[1][3]", "Expected boolean but found number instead."},
        {"[\"!\", [\"let\", \"a\", 1, ", "]]", "[\"+\", [\"var\", \"a\"], \"b\"]", "[1][3]",
         "Expected arguments of type (number), but found (number, string) instead."},
    };
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain.open);
        // One closing bracket per level means one call per level.
        const bool single = std::string(chain.close) == "]";
        // The largest counts stay within the depth limit, so the expected error is the type
        // mismatch. For the let chain 127 levels are 254 calls, and "+" with the "var" inside it
        // makes 256. No clock is read: with two parses per level the work would double some 254
        // times, so finishing at all is the check.
        for (const std::size_t levels : {1u, 2u, 4u, 120u, single ? 255u : 127u}) {
            std::string text;
            std::string key;
            for (std::size_t i = 0; i < levels; ++i) {
                text += chain.open;
                key += chain.keyPerLevel;
            }
            text += chain.leaf;
            for (std::size_t i = 0; i < levels; ++i)
                text += chain.close;
            // A lone "!" fails on its own argument: the innermost key is its parent's.
            if (single)
                key.resize(key.size() - 3);
            // Two levels of the lone "!" build "[1][1]", cut to "[1]". At one level nothing is
            // left, and the message then stands without a key or colon.
            EXPECT_EQ(test::parseErrors(text, type::Boolean), (key.empty() ? "" : key + ": ") + chain.message)
                << levels;
        }
    }
}

namespace {

// Uses the steady clock, so an adjustment of the system time during the run cannot distort the
// result.
double secondsToParse(const std::function<void()>& parse) {
    const auto start = std::chrono::steady_clock::now();
    parse();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ["let", "a", 1, "b", X]: the last binding is the result, parsed once as a
// binding and once as the result, so the work doubles with every level.
std::string letsBindingTheirResult(int levels) {
    // One level gives ["let", "a", 1, "b", ["get", "p"]]. The text grows by a fixed amount per
    // level while the innermost call is parsed 2^levels times: 1024 times at ten levels, 1048576
    // at twenty.
    std::string text = "[\"get\", \"p\"]";
    for (int i = 0; i < levels; ++i)
        text = "[\"let\", \"a\", 1, \"b\", " + text + "]";
    return text;
}

// Each level's binding uses the previous one twice: one evaluation of the
// result evaluates the innermost binding 2^levels times.
std::string letsDoublingTheirWork(int levels) {
    std::string text = "[\"let\", \"x0\", [\"get\", \"p\"], ";
    // Starts with the bracket of the outer let and gains one per level, so the text closes levels
    // + 1 lets.
    std::string close = "]";
    for (int i = 1; i <= levels; ++i) {
        const std::string previous = "[\"var\", \"x" + std::to_string(i - 1) + "\"]";
        text += "[\"let\", \"x" + std::to_string(i) + "\", [\"+\", " + previous + ", " + previous + "], ";
        close += "]";
    }
    // The innermost let returns the last variable; one level ends in ["var", "x1"], where x1 is x0
    // + x0.
    return text + "[\"var\", \"x" + std::to_string(levels) + "\"]" + close;
}

}  // namespace

TEST(ExpressionParser, WorkThatDoublesPerLevelEndsWithAClearError) {
    test::TestFeature feature;
    // With p at 1 and a doubling per level, the value equals the number of times the innermost
    // binding is evaluated: 1024 for ten levels, 65536 for sixteen.
    feature.properties["p"] = 1.0;
    const EvaluationContext context(0, &feature);
    struct Case {
        int levels;
        std::string outcome;
    };
    // Both texts begin with the word that evaluateJson reports for a failed parse. Even the limit
    // on evaluation work is therefore enforced while parsing, before anything is evaluated.
    const std::string steps = "parse Expression needs more than 200000 parse steps";
    const std::string nodes = "parse Expression evaluates more than 1000000 sub-expressions through its variables";
    // Twenty levels exceed either limit through the innermost node alone, as 2^20 is 1048576.
    // Thirty levels are still far from the depth limit of 256, so that error cannot hide the one
    // expected here.
    const struct {
        std::string (*make)(int);
        std::vector<Case> cases;
    } forms[] = {
        {letsBindingTheirResult, {{10, "value 1"}, {20, steps}, {30, steps}}},
        {letsDoublingTheirWork, {{10, "value 1024"}, {16, "value 65536"}, {20, nodes}, {30, nodes}}},
    };
    for (const auto& form : forms) {
        for (const auto& c : form.cases) {
            SCOPED_TRACE(c.levels);
            const std::string text = form.make(c.levels);
            std::string outcome;
            // The measured time covers the evaluation as well as the parse, so an accepted
            // expression has to evaluate quickly too.
            const double seconds = secondsToParse([&] { outcome = test::evaluateJson(text, context); });
            // Only the first line is compared; when there is no line break, find returns npos and
            // substr keeps the whole text.
            EXPECT_EQ(outcome.substr(0, outcome.find('\n')), c.outcome);
            // Before the limits the thirty levels took hours.
            EXPECT_LT(seconds, 5.0);
        }
    }
}
