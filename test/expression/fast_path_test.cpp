// Nodes that read constants and feature values directly must give what the
// general evaluation gives: each case is evaluated both ways over features
// holding every kind of property value and every geometry type.
#include <vdr/style/expression/assertion.hpp>
#include <vdr/style/expression/coercion.hpp>
#include <vdr/style/expression/comparison.hpp>
#include <vdr/style/expression/conditional.hpp>
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/parser.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::describe;
using vdr::style::test::parseExpression;
using vdr::style::test::TestFeature;

namespace {

// A constant that is no literal, so that a call over it takes the general path.
class Opaque final : public Expression {
public:
    // The kind is Coalesce and not a literal's, which is what stops a parent from reading the
    // constant in place. The type is worked out in the base initialiser, before value_ is moved
    // into the member.
    explicit Opaque(ExpressionValue value_)
        : Expression(ExpressionKind::Coalesce, valueTypeOf(value_)), value(std::move(value_)) {}
    EvaluationOutcome evaluate(const EvaluationContext&) const override { return value; }
    void visitChildren(const std::function<void(const Expression&)>&) const override {}
    // No test compares these helper nodes, so equality can be a plain no.
    bool equals(const Expression&) const override { return false; }
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {value}; }
    std::string operatorName() const override { return "opaque"; }

private:
    ExpressionValue value;
};

// Another node behind one its parent cannot see through: read by node calls only.
class Hidden final : public Expression {
public:
    // Type and dependencies are taken from the inner node while inner_ still owns it, since the
    // base is initialised before the member takes it over. The parent thus sees the same type but
    // another kind.
    explicit Hidden(std::unique_ptr<Expression> inner_)
        : Expression(ExpressionKind::Coalesce, inner_->type, inner_->dependencies), inner(std::move(inner_)) {}
    EvaluationOutcome evaluate(const EvaluationContext& context) const override { return inner->evaluate(context); }
    // The typed read is passed on, so a parent can still get the number by a call; only its
    // knowledge of what stands behind the node is lost.
    bool evaluateNumber(const EvaluationContext& context, double& result) const override {
        return inner->evaluateNumber(context, result);
    }
    // The inner node is not reported, so a walk over the tree cannot find it either.
    void visitChildren(const std::function<void(const Expression&)>&) const override {}
    bool equals(const Expression&) const override { return false; }
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    std::string operatorName() const override { return "hidden"; }

private:
    std::unique_ptr<Expression> inner;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Property "p" of every kind (and missing), each under every geometry type,
// including one outside the enumeration.
const std::vector<TestFeature>& features() {
    // Built once and kept for the whole run, because the contexts hold pointers to these features.
    // Eighteen values under five types give 90 features.
    static const std::vector<TestFeature> list = [] {
        // The empty optional means that the feature has no "p" at all, which must stay distinct
        // from a "p" that holds null.
        const std::vector<std::optional<FeatureValue>> values = {
            std::nullopt,
            FeatureValue(NullValue()),
            FeatureValue(true),
            FeatureValue(false),
            FeatureValue(std::uint64_t(0)),
            FeatureValue(std::uint64_t(3)),
            FeatureValue(std::int64_t(-3)),
            FeatureValue(std::int64_t(0)),
            FeatureValue(3.0),
            FeatureValue(-0.0),
            FeatureValue(2.5),
            FeatureValue(kNaN),
            FeatureValue(std::string()),
            FeatureValue("a"),
            FeatureValue("b"),
            FeatureValue("3"),
            FeatureValue(FeatureValueArray{FeatureValue(std::int64_t(1))}),
            FeatureValue(PropertyMap{{"a", FeatureValue(std::int64_t(1))}}),
        };
        std::vector<TestFeature> result;
        for (int type : {0, 1, 2, 3, 7}) {
            for (const auto& value : values) {
                // "q" holds a text in every feature. An assertion that "q" is a number therefore
                // fails wherever there is a feature and moves on to its next argument.
                PropertyMap properties{{"q", FeatureValue("other")}};
                if (value)
                    properties.emplace("p", *value);
                result.emplace_back(std::move(properties), NullValue(), FeatureGeometryType(type));
            }
        }
        return result;
    }();
    return list;
}

std::string show(const EvaluationContext& context) {
    if (!context.feature)
        return "no feature";
    // The downcast holds because every context with a feature built in this file points at a
    // TestFeature.
    const auto& feature = static_cast<const TestFeature&>(*context.feature);
    const auto it = feature.properties.find("p");
    return "type " + std::to_string(int(feature.type)) + ", p " +
           (it == feature.properties.end() ? std::string("missing") : toJsonText(toExpressionValue(it->second)));
}

// The first context has a zoom but no feature, which brings in the failure for missing feature
// data. With the 90 features this makes 91 contexts for each case.
std::vector<EvaluationContext> contexts() {
    std::vector<EvaluationContext> result{EvaluationContext(14.f)};
    for (const auto& feature : features())
        result.emplace_back(14.f, &feature);
    return result;
}

// Evaluated through outcomes only, as a parent whose quick read gave nothing evaluates it, a node gives
// the same outcome.
void expectSameThroughOutcomes(const Expression& expression, const EvaluationContext& context,
                               const EvaluationOutcome& outcome, const std::string& label) {
    // Works on a copy, so the caller's context keeps its flag and the next comparison starts from
    // the normal path.
    EvaluationContext marked = context;
    marked.throughOutcomes = true;
    EXPECT_EQ(describe(expression.evaluate(marked)), describe(outcome)) << label << ", " << show(context);
}

// The typed reads agree with the outcome: a boolean exactly when it holds one.
void expectConsistentBool(const Expression& expression, const EvaluationContext& context, const std::string& label) {
    // The general outcome is computed first and decides what the typed read may answer. A failure
    // and a value of another type must both read as false, so the caller falls back to the outcome
    // instead of using a stale flag.
    const EvaluationOutcome outcome = expression.evaluate(context);
    bool flag = false;
    const bool read = expression.evaluateBool(context, flag);
    // The assertion leaves only this helper; the calling test carries on with its next context.
    ASSERT_EQ(read, outcome && outcome->is<bool>()) << label << ", " << show(context);
    expectSameThroughOutcomes(expression, context, outcome, label);
    if (read) {
        EXPECT_EQ(flag, outcome->getBool()) << label << ", " << show(context);
    }
}

void expectConsistentNumber(const Expression& expression, const EvaluationContext& context, const std::string& label) {
    // The same contract as for booleans: the read succeeds exactly when the outcome holds a
    // double, and then both numbers agree.
    const EvaluationOutcome outcome = expression.evaluate(context);
    double number = 0;
    const bool read = expression.evaluateNumber(context, number);
    ASSERT_EQ(read, outcome && outcome->is<double>()) << label << ", " << show(context);
    expectSameThroughOutcomes(expression, context, outcome, label);
    if (read) {
        // NaN is not equal to itself and needs its own branch. The two zeros count as equal here;
        // expectSameOutcome is the stricter check that tells them apart.
        EXPECT_TRUE(number == outcome->getDouble() || (std::isnan(number) && std::isnan(outcome->getDouble())))
            << label << ", " << show(context);
    }
}

// The quick form answers as the general one over every context, and its typed
// reads agree with its outcome; answers how many different outcomes were seen.
std::size_t expectSameAsGeneral(const std::string& fastJson, const std::string& generalJson,
                                const std::vector<EvaluationContext>& all, bool numbers) {
    const auto fast = parseExpression(fastJson);
    const auto general = parseExpression(generalJson);
    EXPECT_TRUE(fast && general) << fastJson;
    // The null results are already recorded as failures; leaving early avoids dereferencing them,
    // and the answer 0 fails the caller's minimum as well.
    if (!fast || !general)
        return 0;
    // Counting the different answers guards against an empty test: two forms that both give the
    // same failure everywhere would agree without showing anything.
    std::set<std::string> seen;
    for (const auto& context : all) {
        const std::string expected = describe(general->evaluate(context));
        EXPECT_EQ(describe(fast->evaluate(context)), expected) << fastJson << ", " << show(context);
        expectConsistentBool(*fast, context, fastJson);
        // Number reads are checked on request, since comparisons are known to give booleans.
        if (numbers)
            expectConsistentNumber(*fast, context, fastJson);
        seen.insert(expected);
    }
    return seen.size();
}

// One builtin call with constant arguments. For the feature filters that read a property the first
// argument is its key; the type filters take only type names.
struct CallCase {
    const char* name;
    std::vector<ExpressionValue> arguments;
    // Some feature passes: the case tells features apart.
    bool separates = true;
};

// Both forms come from the same values and the same create function, and differ only in whether
// the arguments can be recognised as literals. That makes any difference in the result a
// difference between the two paths.
std::unique_ptr<Expression> call(const CallCase& c, bool literals) {
    ExpressionList arguments;
    for (const auto& value : c.arguments) {
        if (literals) {
            arguments.push_back(std::make_unique<LiteralExpression>(value));
        } else {
            arguments.push_back(std::make_unique<Opaque>(value));
        }
    }
    // The parser expects a boolean and also collects the errors of create, which are printed if
    // the call is refused.
    ExpressionParser parser(type::Boolean);
    auto result = FunctionCallExpression::create(c.name, std::move(arguments), parser);
    EXPECT_TRUE(result) << c.name << ": " << parser.joinedErrors();
    return result;
}

}  // namespace

const std::vector<CallCase>& filterCases() {
    // The logic tests step through this table by index, so moving or inserting rows changes which
    // combinations they try. Rows marked false must pass for no feature: "point" in lower case is
    // no type name, and nothing equals NaN.
    static const std::vector<CallCase> cases = {
        {"filter-type-in", {"Point", "Polygon"}},
        {"filter-type-in", {"Unknown"}},
        {"filter-type-in", {"LineString", "Nothing", "LineString"}},
        {"filter-type-==", {"LineString"}},
        {"filter-type-==", {"Unknown"}},
        {"filter-type-==", {"point"}, false},
        {"filter-in", {"p", "a", 3.0, true}},
        {"filter-in", {"p", NullValue()}},
        {"filter-in", {"p", false, "", 0.0}},
        {"filter-in", {"p", kNaN, -0.0, "3"}},
        {"filter-in", {"p", "b", 2.5, "a", -3.0, 9.0, "z"}},
        // More texts than are tried in turn: found by a search.
        {"filter-in", {"p", "c", "3", "d", "e", "f", "g", "h", "i", "j", "", "k"}},
        {"filter-in", {"p", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, false},
        {"filter-in", {"p"}, false},
        {"filter-in", {"missing", "a", NullValue()}, false},
        {"filter-==", {"p", 3.0}},
        {"filter-==", {"p", "a"}},
        {"filter-==", {"p", true}},
        {"filter-==", {"p", NullValue()}},
        {"filter-==", {"p", kNaN}, false},
        {"filter-<", {"p", 3.0}},
        {"filter->=", {"p", 0.0}},
        {"filter->", {"p", -3.0}},
        {"filter-<=", {"p", 2.5}},
        {"filter-<", {"p", kNaN}, false},
        {"filter->", {"p", "a"}},
        {"filter-<=", {"p", "3"}},
        {"filter->=", {"p", ""}},
        {"filter-has", {"p"}},
        {"has", {"p"}},
        {"has", {"missing"}, false},
    };
    return cases;
}

TEST(FastPaths, FeatureFiltersOverConstantsMatchTheGeneralCall) {
    const auto& cases = filterCases();
    const auto all = contexts();
    for (const auto& c : cases) {
        const auto fast = call(c, true);
        const auto general = call(c, false);
        ASSERT_TRUE(fast && general);
        // The arguments are printed as well, since many rows share one function name.
        const std::string label = c.name + (" " + toJsonText(ExpressionValueArray(c.arguments)));
        std::size_t passed = 0;
        for (const auto& context : all) {
            const EvaluationOutcome expected = general->evaluate(context);
            EXPECT_EQ(describe(fast->evaluate(context)), describe(expected)) << label << ", " << show(context);
            expectConsistentBool(*fast, context, label);
            // Counts only outcomes that hold true, so a failure or a false does not add to it.
            passed += expected && expected->is<bool>() && expected->getBool();
        }
        // Checked in both directions: a row marked as separating must pass somewhere, and a row
        // marked false must pass nowhere. A wrongly marked row is therefore noticed too.
        EXPECT_EQ(passed > 0, c.separates) << label;
        EXPECT_LT(passed, all.size()) << label;
    }
}

// Each coercion runs once over a property that can be read in place and once over one that cannot.
// Only the number coercion has a row with a fallback, which is used where "p" cannot be converted.
TEST(FastPaths, CoercionsOfAPropertyMatchTheGeneralPath) {
    // The type selects the coercion on the general side and the name does so in the JSON, so the
    // two must belong together in each row.
    struct Coercion {
        ExpressionType type;
        const char* name;
        bool fallback;
    };
    const Coercion coercions[] = {
        {type::Boolean, "to-boolean", false},
        {type::String, "to-string", false},
        {type::Number, "to-number", false},
        {type::Number, "to-number", true},
    };
    const auto all = contexts();
    for (const auto& c : coercions) {
        // The fast form reads the property by its constant key; the general one
        // gets the key from a node that is no literal.
        std::string json = std::string("[\"") + c.name + "\", [\"get\", \"p\"]" + (c.fallback ? ", 7]" : "]");
        const auto fast = parseExpression(json);
        ExpressionParser parser;
        auto get = FunctionCallExpression::create("get", makeExpressionList(std::make_unique<Opaque>("p")), parser);
        ASSERT_TRUE(get) << parser.joinedErrors();
        ExpressionList inputs = makeExpressionList(std::move(get));
        if (c.fallback)
            inputs.push_back(std::make_unique<LiteralExpression>(ExpressionValue(7.0)));
        // This node is built directly from its inputs, because JSON text would turn the key into a
        // literal again.
        const CoercionExpression general(c.type, std::move(inputs));
        ASSERT_TRUE(fast);
        for (const auto& context : all) {
            EXPECT_EQ(describe(fast->evaluate(context)), describe(general.evaluate(context)))
                << json << ", " << show(context);
            expectConsistentBool(*fast, context, json);
            expectConsistentNumber(*fast, context, json);
        }
    }
}

TEST(FastPaths, NumberComparisonsAndStepsAgreeWithTheirOperands) {
    const auto all = contexts();
    const char* const operators[] = {"==", "!=", "<", "<=", ">", ">="};
    // The left side is "p" where it is a number and -1 where it is not, so with a feature it
    // always gives a number. Only the context without a feature makes it fail.
    const auto lhs = parseExpression(R"(["number", ["get", "p"], -1])");
    ASSERT_TRUE(lhs);
    for (const char* op : operators) {
        const std::string json = std::string("[\"") + op + R"(", ["number", ["get", "p"], -1], 0])";
        const auto comparison = parseExpression(json);
        ASSERT_TRUE(comparison);
        for (const auto& context : all) {
            const EvaluationOutcome left = lhs->evaluate(context);
            const EvaluationOutcome result = comparison->evaluate(context);
            // A failing operand must come out of the comparison unchanged, message included.
            if (!left) {
                EXPECT_EQ(describe(result), describe(left)) << json << ", " << show(context);
            } else {
                // The expected answer is worked out with the language's own operators, so this
                // test does not rely on another expression node. For NaN only "!=" is true, which
                // the C++ comparisons give as well.
                const double l = left->getDouble();
                const std::string o(op);
                const bool expected = o == "=="   ? l == 0
                                      : o == "!=" ? l != 0
                                      : o == "<"  ? l < 0
                                      : o == "<=" ? l <= 0
                                      : o == ">"  ? l > 0
                                                  : l >= 0;
                EXPECT_EQ(describe(result), describe(EvaluationOutcome(ExpressionValue(expected))))
                    << json << ", " << show(context);
            }
            expectConsistentBool(*comparison, context, json);
        }
    }
    // The first output is 0; from 0 on it is 1, from 2.5 on it is 2 and from 3 on it is 3. The
    // values 2.5 and 3 of "p" land exactly on a stop and must take the upper side.
    const auto step = parseExpression(R"(["step", ["number", ["get", "p"], -1], 0, 0, 1, 2.5, 2, 3, 3])");
    // This step gives colours or a failure, so its number read has to refuse in every context.
    const auto colours = parseExpression(R"(["step", ["number", ["get", "p"], -1], "red", 0, "blue"])", type::Color);
    ASSERT_TRUE(step && colours);
    for (const auto& context : all) {
        expectConsistentNumber(*step, context, "step");
        expectConsistentNumber(*colours, context, "colour step");
    }
}

namespace {

// A constant as a literal, or hidden behind a node so that its parent reads it
// through the general path.
std::unique_ptr<Expression> constant(ExpressionValue value, bool literal) {
    // The two branches hold the same value; just the node kind seen by the parent differs.
    if (literal)
        return std::make_unique<LiteralExpression>(std::move(value));
    return std::make_unique<Opaque>(std::move(value));
}

// Despite its name it builds any builtin call, among them "get" and the text functions. Ownership
// of the arguments passes to the new node.
std::unique_ptr<Expression> numberCall(const char* name, ExpressionList arguments) {
    ExpressionParser parser;
    auto result = FunctionCallExpression::create(name, std::move(arguments), parser);
    EXPECT_TRUE(result) << name << ": " << parser.joinedErrors();
    return result;
}

// ["number", ["get", key], ...more]
std::unique_ptr<Expression> numberOfProperty(const char* key, bool literal, ExpressionList more = {}) {
    // The entries of more are tried in turn after the property, so the first one that is a number
    // gives the result. With a text as the last entry the assertion fails where "p" is no number.
    ExpressionList inputs = makeExpressionList(numberCall("get", makeExpressionList(constant(key, literal))));
    for (auto& input : more)
        inputs.push_back(std::move(input));
    return std::make_unique<TypeAssertionExpression>(type::Number, std::move(inputs));
}

// Number arguments in every form a parent reads without a node call, and one
// it must leave to the node: with literals the fast form, without (constants
// and nested calls hidden behind nodes) the general.
const char* const kOperandForms[] = {
    "2.5",
    R"(["number", ["get", "p"]])",
    R"(["number", ["get", "p"], 7])",
    R"(["number", ["get", "p"], "x"])",
    R"(["number", ["get", "q"], ["get", "p"]])",
    R"(["-", ["number", ["get", "p"], 1]])",
    R"(["+", ["number", ["get", "p"]]])",
};

// The nodes are built by hand and kOperandForms serves as their label, so each case here must stay
// at the index of its text there. In case 4 "q" is always a text, so the answer comes from "p",
// though through a second argument.
std::unique_ptr<Expression> operand(std::size_t form, bool literal) {
    switch (form) {
        case 0:
            return constant(2.5, literal);
        case 1:
            return numberOfProperty("p", literal);
        case 2:
            return numberOfProperty("p", literal, makeExpressionList(constant(7.0, literal)));
        case 3:
            return numberOfProperty("p", literal, makeExpressionList(constant("x", literal)));
        case 4:
            return numberOfProperty("q", literal,
                                    makeExpressionList(numberCall("get", makeExpressionList(constant("p", literal)))));
        case 5: {
            // A minus with one argument negates. The general side puts the whole call behind
            // Hidden, since literal keys inside it would not be enough to stop a parent from
            // recognising the call.
            auto call = numberCall(
                "-", makeExpressionList(numberOfProperty("p", literal, makeExpressionList(constant(1.0, literal)))));
            if (literal)
                return call;
            return std::make_unique<Hidden>(std::move(call));
        }
        default: {
            // A nested call that fails without a feature, and on texts.
            auto call = numberCall("+", makeExpressionList(numberOfProperty("p", literal)));
            if (literal)
                return call;
            return std::make_unique<Hidden>(std::move(call));
        }
    }
}

}  // namespace

// Seven operand forms give 21 unary calls and 7 * 7 * 14 = 686 calls with two operands, each over
// all 91 contexts. Every pair is tried in both orders, because either side can be the one that
// fails first.
TEST(FastPaths, NumberArgumentsReadInPlaceMatchTheGeneralPath) {
    const auto all = contexts();
    const std::size_t forms = std::size(kOperandForms);
    const char* const unary[] = {"round", "-", "abs"};
    const char* const binary[] = {"+", "*", "-", "/", "%", "max", "min", "^"};
    const char* const comparisons[] = {"==", "!=", "<", "<=", ">", ">="};
    // Fast and general forms of one call agree on every context, and the typed
    // reads agree with the outcome; `distinct` counts calls whose result
    // depends on the feature, so that the table reaches the properties.
    std::size_t distinct = 0;
    // The last parameter chooses the typed read that goes with the result: boolean for
    // comparisons, number for arithmetic.
    const auto check = [&](const Expression& fast, const Expression& general, const std::string& label, bool boolean) {
        std::set<std::string> seen;
        for (const auto& context : all) {
            const std::string expected = describe(general.evaluate(context));
            seen.insert(expected);
            EXPECT_EQ(describe(fast.evaluate(context)), expected) << label << ", " << show(context);
            if (boolean) {
                expectConsistentBool(fast, context, label);
            } else {
                expectConsistentNumber(fast, context, label);
            }
        }
        // One answer is the failure without a feature and another may be a constant for all
        // features. Only a third one proves that the value of "p" reached the result.
        distinct += seen.size() > 2;
    };
    for (std::size_t a = 0; a < forms; ++a) {
        for (const char* name : unary) {
            const auto fast = numberCall(name, makeExpressionList(operand(a, true)));
            const auto general = numberCall(name, makeExpressionList(operand(a, false)));
            ASSERT_TRUE(fast && general);
            check(*fast, *general, std::string(name) + " " + kOperandForms[a], false);
        }
        for (std::size_t b = 0; b < forms; ++b) {
            const std::string pair = std::string(" ") + kOperandForms[a] + ", " + kOperandForms[b];
            for (const char* name : binary) {
                // Operands are built anew for every call, since each call takes ownership of its
                // arguments.
                ExpressionList fastArguments = makeExpressionList(operand(a, true));
                fastArguments.push_back(operand(b, true));
                ExpressionList generalArguments = makeExpressionList(operand(a, false));
                generalArguments.push_back(operand(b, false));
                const auto fast = numberCall(name, std::move(fastArguments));
                const auto general = numberCall(name, std::move(generalArguments));
                ASSERT_TRUE(fast && general);
                check(*fast, *general, name + pair, false);
            }
            for (const char* op : comparisons) {
                // Comparisons are constructed directly, as they are nodes of their own and no
                // builtin calls.
                const ComparisonExpression fast(op, operand(a, true), operand(b, true));
                const ComparisonExpression general(op, operand(a, false), operand(b, false));
                check(fast, general, op + pair, true);
            }
        }
    }
    // Every call but those over constants alone sees the property.
    EXPECT_GE(distinct, (forms * forms - 1) * (std::size(binary) + std::size(comparisons)) / 2);
}

TEST(FastPaths, LogicOverFeatureFiltersMatchesTheGeneralPath) {
    const auto all = contexts();
    const auto& cases = filterCases();
    // "any" and "all" over two filters and a number comparison (hidden behind a
    // node on the general side), in every order: short-circuits and failures
    // (no feature, no number) as before.
    const auto node = [] {
        return std::make_unique<ComparisonExpression>("==", numberOfProperty("p", true), constant(3.0, true));
    };
    std::size_t separating = 0;
    // The table is walked in steps of two and three to keep the run short: 16 first filters, 10
    // second ones and three places for the node still give 480 combinations.
    for (std::size_t i = 0; i < cases.size(); i += 2) {
        for (std::size_t j = 1; j < cases.size(); j += 3) {
            for (int where = 0; where < 3; ++where) {
                ExpressionList fastInputs, generalInputs;
                for (int slot = 0; slot < 3; ++slot) {
                    if (slot == where) {
                        fastInputs.push_back(node());
                        generalInputs.push_back(std::make_unique<Hidden>(node()));
                    } else {
                        // The filter after the node, counted round, is case i and the other is
                        // case j. With the node at 0 the order is node, i, j; at 1 it is j, node,
                        // i; at 2 it is i, j, node.
                        const CallCase& c = cases[slot == (where + 1) % 3 ? i : j];
                        fastInputs.push_back(call(c, true));
                        generalInputs.push_back(call(c, false));
                    }
                }
                // A second, equal pair of lists is needed because the "all" expressions take over
                // the first one and nodes cannot be shared. The slot rule must match the loop
                // above.
                ExpressionList fastCopy, generalCopy;
                for (int slot = 0; slot < 3; ++slot) {
                    const CallCase& c = cases[slot == (where + 1) % 3 ? i : j];
                    fastCopy.push_back(slot == where ? node() : call(c, true));
                    generalCopy.push_back(slot == where ? std::make_unique<Hidden>(node()) : call(c, false));
                }
                const AllExpression fastAll(std::move(fastInputs));
                const AllExpression generalAll(std::move(generalInputs));
                const AnyExpression fastAny(std::move(fastCopy));
                const AnyExpression generalAny(std::move(generalCopy));
                const std::string label =
                    std::string(cases[i].name) + ", " + cases[j].name + ", node at " + std::to_string(where);
                std::set<std::string> seen;
                for (const auto& context : all) {
                    const std::string expectedAll = describe(generalAll.evaluate(context));
                    const std::string expectedAny = describe(generalAny.evaluate(context));
                    // The prefix keeps the answers of the two operators apart. Three entries then
                    // mean that at least one of the two gave different answers for different
                    // contexts.
                    seen.insert("all " + expectedAll);
                    seen.insert("any " + expectedAny);
                    EXPECT_EQ(describe(fastAll.evaluate(context)), expectedAll)
                        << "all " << label << ", " << show(context);
                    EXPECT_EQ(describe(fastAny.evaluate(context)), expectedAny)
                        << "any " << label << ", " << show(context);
                    expectConsistentBool(fastAll, context, "all " + label);
                    expectConsistentBool(fastAny, context, "any " + label);
                }
                separating += seen.size() >= 3;
            }
        }
    }
    // Most combinations give more than one answer of each of the two.
    EXPECT_GT(separating, std::size_t(50));
}

// Here the comparison is one that the logic can read without calling the node, in contrast to the
// test above, where the node is hidden on the general side. Each is combined with a filter in both
// orders.
TEST(FastPaths, LogicOverQuickComparisonsMatchesTheGeneralPath) {
    // Comparisons that any and all read in place: the geometry type and a
    // property against a constant, and numbers. The general side reads the
    // same left operand through a binding, which no quick form sees through.
    struct Comparison {
        const char* op;
        const char* lhs;
        const char* rhs;
    };
    // Among the rows are type names in the wrong case, which equal no type, the constant -0, which
    // must equal 0, and null against both a null property and a missing one.
    const Comparison comparisons[] = {
        {"==", R"(["geometry-type"])", R"("Polygon")"},
        {"!=", R"(["geometry-type"])", R"("Point")"},
        {"==", R"(["geometry-type"])", R"("Unknown")"},
        {"!=", R"(["geometry-type"])", R"("Unknown")"},
        {"==", R"(["geometry-type"])", R"("polygon")"},
        {"!=", R"(["geometry-type"])", R"("polygon")"},
        {"==", R"(["get", "p"])", R"("a")"},
        {"!=", R"(["get", "p"])", R"("a")"},
        {"==", R"(["get", "p"])", R"("")"},
        {"==", R"(["get", "p"])", R"("3")"},
        {"!=", R"(["get", "p"])", "3"},
        {"==", R"(["get", "p"])", "3"},
        {"==", R"(["get", "p"])", "0"},
        {"==", R"(["get", "p"])", "-0"},
        {"!=", R"(["get", "p"])", "2.5"},
        {"==", R"(["get", "p"])", "-3"},
        {"==", R"(["get", "p"])", "true"},
        {"!=", R"(["get", "p"])", "false"},
        {"==", R"(["get", "p"])", "null"},
        {"!=", R"(["get", "p"])", "null"},
        {"==", R"(["get", "missing"])", "null"},
        {"!=", R"(["get", "missing"])", R"("a")"},
        {"<", R"(["number", ["get", "p"], -1])", "2.5"},
        {">=", R"(["number", ["get", "p"]])", "0"},
        {"!=", R"(["number", ["get", "p"], -1])", "0"},
        {"==", R"(["number", ["get", "p"], 7])", "7"},
    };
    const auto all = contexts();
    const auto& cases = filterCases();
    for (const auto& c : comparisons) {
        // The general text wraps only the left operand: ["==", ["get", "p"], 3] becomes ["==",
        // ["let", "v", ["get", "p"], ["var", "v"]], 3]. Both have the same meaning, so any
        // difference comes from the path taken.
        const std::string fastJson = std::string("[\"") + c.op + "\", " + c.lhs + ", " + c.rhs + "]";
        const std::string generalJson =
            std::string("[\"") + c.op + "\", [\"let\", \"v\", " + c.lhs + ", [\"var\", \"v\"]], " + c.rhs + "]";
        // Every fourth filter is enough here, eight of the 31, because the filters themselves have
        // been compared already.
        for (std::size_t f = 0; f < cases.size(); f += 4) {
            for (const bool first : {true, false}) {
                // Called once for each expression, since every "all" or "any" must own its own
                // nodes.
                const auto inputs = [&](bool fast) {
                    ExpressionList list;
                    auto comparison = parseExpression(fast ? fastJson : generalJson);
                    EXPECT_TRUE(comparison) << (fast ? fastJson : generalJson);
                    list.push_back(std::move(comparison));
                    // When the comparison is to come first the filter is appended, otherwise it
                    // goes in front. The order matters because an input that decides the result
                    // keeps a later failure from being seen.
                    list.insert(first ? list.end() : list.begin(), call(cases[f], fast));
                    return list;
                };
                const AllExpression fastAll(inputs(true));
                const AllExpression generalAll(inputs(false));
                const AnyExpression fastAny(inputs(true));
                const AnyExpression generalAny(inputs(false));
                const std::string label = fastJson + (first ? " before " : " after ") + cases[f].name;
                for (const auto& context : all) {
                    const EvaluationOutcome expectedAll = generalAll.evaluate(context);
                    const EvaluationOutcome expectedAny = generalAny.evaluate(context);
                    EXPECT_EQ(describe(fastAll.evaluate(context)), describe(expectedAll))
                        << "all " << label << ", " << show(context);
                    EXPECT_EQ(describe(fastAny.evaluate(context)), describe(expectedAny))
                        << "any " << label << ", " << show(context);
                    expectConsistentBool(fastAll, context, "all " + label);
                    expectConsistentBool(fastAny, context, "any " + label);
                }
            }
        }
        // And the comparison alone, with and without a feature. Features tell
        // true from false, or at least from a failure without one.
        EXPECT_GE(expectSameAsGeneral(fastJson, generalJson, all, false), 2u) << fastJson;
    }
}

TEST(FastPaths, MatchesOverATextPropertyMatchTheGeneralPath) {
    // A match over a text property picks its branch where the feature keeps
    // the property ("$" stands for its input); the general side reads the same
    // input through a binding, which the match does not see through.
    const char* const matches[] = {
        R"(["match", $, ["a", "b"], true, false])",
        R"(["match", $, "", false, ["3", "z"], false, true])",
        R"(["match", $, "a", 1, "b", 2.5, "3", -0, 7])",
        R"(["match", $, "a", "x", "y"])",
        R"(["match", $, "a", ["has", "q"], "b", ["==", ["get", "p"], "b"], ["!", ["has", "p"]]])",
        R"(["match", $, "b", ["number", ["get", "p"], 4], ["+", ["number", ["get", "p"], 5], 1]])",
        R"(["match", $, "a", ["to-boolean", ["get", "p"]], ["boolean", ["get", "p"]]])",
        // Eight labels are tried in turn, more are looked up in the table.
        R"(["match", $, ["c", "d", "e", "f", "g", "h", "i", "3"], true, false])",
        R"(["match", $, ["c", "d", "e", "f", "g", "h", "i", "j"], true, "a", false, true])",
        R"(["match", $, ["c", "d", "e", "f", "g", "h", "i", "j", ""], 1, "a", 2, 3])",
    };
    const auto all = contexts();
    // With "missing" the input is null for every feature, so no label can match and the last
    // output is taken. With "p" the features reach labels, the default and, where outputs read "p"
    // themselves, failures.
    for (const char* key : {"p", "missing"}) {
        const std::string get = std::string(R"(["get", ")") + key + "\"]";
        for (const char* pattern : matches) {
            // Only the first "$" is replaced, so a pattern must hold exactly one.
            const auto make = [&](const std::string& input) {
                std::string json = pattern;
                json.replace(json.find('$'), 1, input);
                return json;
            };
            const std::string fastJson = make(get);
            const std::string generalJson = make(R"(["let", "v", )" + get + R"(, ["var", "v"]])");
            // Features take more than one way through the match, or at least
            // tell its answer from the failure without a feature.
            EXPECT_GE(expectSameAsGeneral(fastJson, generalJson, all, true), std::string(key) == "p" ? 3u : 2u)
                << fastJson;
        }
    }
}

namespace {

// A node that answers only through its outcome: a parent reading its number
// plainly is refused and must take the general way.
class Refusing final : public Expression {
public:
    // As with the other wrappers, type and dependencies are read before inner_ is moved into the
    // member.
    explicit Refusing(std::unique_ptr<Expression> inner_)
        : Expression(ExpressionKind::Coalesce, inner_->type, inner_->dependencies), inner(std::move(inner_)) {}
    EvaluationOutcome evaluate(const EvaluationContext& context) const override { return inner->evaluate(context); }
    // The result is left untouched and the read refused even when the outcome does hold a number.
    // This breaks the rule that expectConsistentNumber checks, so the node serves as an argument
    // of tested calls and is not tested itself.
    bool evaluateNumber(const EvaluationContext&, double&) const override { return false; }
    void visitChildren(const std::function<void(const Expression&)>&) const override {}
    bool equals(const Expression&) const override { return false; }
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    std::string operatorName() const override { return "refusing"; }

private:
    std::unique_ptr<Expression> inner;
};

// A tree of number calls over operand forms (kOperandForms). The general form
// refuses every plain read at its leaves, so that every call of the tree runs
// its own signature over outcomes.
struct Tree {
    // A node is either a leaf, with an index from 0 into the operand forms and no name or
    // arguments, or a call, with leaf at -1. The leaf field alone decides which.
    std::string name;
    std::vector<Tree> arguments;
    int leaf = -1;

    // Both forms have the same shape and the same fast operands. Only the wrapper round each leaf
    // differs, which forces the calls above it onto outcomes one after another. Every call to
    // build gives a new tree, so one Tree can serve both sides.
    std::unique_ptr<Expression> build(bool general) const {
        if (leaf >= 0) {
            auto node = operand(std::size_t(leaf), true);
            if (general)
                return std::make_unique<Refusing>(std::move(node));
            return node;
        }
        ExpressionList list;
        for (const Tree& argument : arguments)
            list.push_back(argument.build(general));
        return numberCall(name.c_str(), std::move(list));
    }

    // Gives the JSON that the tree stands for, used purely as a label; the nodes are built by
    // build and not parsed from this text.
    std::string text() const {
        if (leaf >= 0)
            return kOperandForms[leaf];
        std::string result = "[\"" + name + "\"";
        for (const Tree& argument : arguments)
            result += ", " + argument.text();
        return result + "]";
    }
};

Tree leafTree(int form) {
    return Tree{{}, {}, form};
}

Tree callTree(const char* name, std::vector<Tree> arguments) {
    return Tree{name, std::move(arguments), -1};
}

// Equal outcomes, numbers to the bit: -0 is not 0, NaN is NaN.
void expectSameOutcome(const EvaluationOutcome& fast, const EvaluationOutcome& general, const std::string& label) {
    // Equal texts are required first, and the helper ends here if they differ, so getDouble below
    // is not called on a general outcome of another kind.
    ASSERT_EQ(describe(fast), describe(general)) << label;
    if (fast && fast->is<double>()) {
        const double a = fast->getDouble(), b = general->getDouble();
        // The text would hide a wrong sign of zero, because -0 prints as 0. That sign matters in a
        // tree, since a division by the zero further up gives one infinity or the other.
        EXPECT_TRUE((std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)))
            << label << ": " << a << " vs " << b;
    }
}

}  // namespace

// Every operand form is placed under every function, alone, below another call and beside one, and
// each tree is compared with a build that must go through outcomes. That makes 1331 trees over 91
// contexts.
TEST(FastPaths, TreesOfNumberCallsMatchTheGeneralPath) {
    const auto all = contexts();
    const int forms = int(std::size(kOperandForms));
    const char* const unary[] = {"-",    "sqrt", "log10", "ln",    "log2",  "sin",  "cos", "tan",
                                 "asin", "acos", "atan",  "round", "floor", "ceil", "abs"};
    const char* const binary[] = {"-", "/", "%", "^"};
    const char* const variadic[] = {"+", "*", "min", "max"};
    std::vector<Tree> trees;
    for (int a = 0; a < forms; ++a) {
        for (const char* name : unary) {
            trees.push_back(callTree(name, {leafTree(a)}));
            trees.push_back(callTree(name, {callTree("+", {leafTree(a), leafTree(0)})}));
            // The divisor is a negated leaf, so the function gets negative numbers and, where "p"
            // is 0 or -0, a zero with a sign. Functions such as sqrt and ln leave their domain
            // this way, and the NaN must agree too.
            trees.push_back(callTree(name, {callTree("/", {leafTree(a), callTree("-", {leafTree(2)})})}));
        }
        for (int b = 0; b < forms; ++b) {
            for (const char* name : binary) {
                trees.push_back(callTree(name, {leafTree(a), leafTree(b)}));
                trees.push_back(callTree(name, {callTree("*", {leafTree(a), leafTree(0)}), leafTree(b)}));
                // The operands change places and the nested call stands on the right, so a mix-up
                // of left and right shows for "-", "/", "%" and "^".
                trees.push_back(callTree(name, {leafTree(b), callTree("round", {leafTree(a)})}));
            }
            for (const char* name : variadic) {
                trees.push_back(callTree(name, {leafTree(a), leafTree(b), leafTree(2)}));
                // Nested calls stand first and last with a plain leaf between them, so a result
                // computed earlier has to be kept while the later argument is worked out.
                trees.push_back(callTree(name, {callTree("max", {leafTree(a), leafTree(b)}), leafTree(1),
                                                callTree("-", {leafTree(b), leafTree(a)})}));
            }
        }
        for (const char* name : variadic)
            trees.push_back(callTree(name, {leafTree(a)}));
    }
    for (const char* name : variadic)
        trees.push_back(callTree(name, {}));
    // Deeper than a program's stack when nested last: runs call by call.
    for (int levels : {15, 16, 17, 40}) {
        // Each round puts the tree so far into the last place, where two earlier arguments are
        // still waiting for it. After two rounds it is ["+", f, 2.5, ["*", f, 2.5, leaf]], with f
        // the property with fallback 7. The level counts lie on both sides of 16 and well above
        // it.
        Tree tree = leafTree(1);
        for (int i = 0; i < levels; ++i)
            tree = callTree(i % 2 ? "+" : "*", {leafTree(2), leafTree(0), std::move(tree)});
        trees.push_back(std::move(tree));
    }
    std::size_t distinct = 0;
    for (const Tree& tree : trees) {
        const auto fast = tree.build(false);
        const auto general = tree.build(true);
        ASSERT_TRUE(fast && general) << tree.text();
        const std::string label = tree.text();
        std::set<std::string> seen;
        for (const auto& context : all) {
            const EvaluationOutcome expected = general->evaluate(context);
            seen.insert(describe(expected));
            expectSameOutcome(fast->evaluate(context), expected, label + ", " + show(context));
            double number = 0;
            // The typed read is checked against the general outcome as well, since it is a second
            // entry to the same tree and may take another way than evaluate.
            const bool read = fast->evaluateNumber(context, number);
            ASSERT_EQ(read, expected && expected->is<double>()) << label << ", " << show(context);
            if (read) {
                expectSameOutcome(EvaluationOutcome(ExpressionValue(number)), expected,
                                  "typed " + label + ", " + show(context));
            }
        }
        distinct += seen.size() > 2;
    }
    // Most trees see the property: their results tell features apart.
    EXPECT_GT(distinct, trees.size() * 3 / 4);
}

namespace {

// A builtin call evaluated only through its signature: every argument as an
// outcome, no text built in a caller's buffer.
class GeneralCall final : public Expression {
public:
    // The function is looked up once and its definition kept by reference. The lookup result is
    // used without a check, so the name has to be that of a builtin. The type is given as string,
    // which fits the text functions this node is used for.
    GeneralCall(const char* name, ExpressionList arguments_)
        : Expression(ExpressionKind::Coalesce, type::String, dependenciesOf(arguments_)),
          signature(findBuiltinFunction(name).first->definition()),
          arguments(std::move(arguments_)) {
        // One number operand for each argument, in the same order. They are made from the member,
        // since arguments_ is empty after the move.
        for (const auto& argument : arguments)
            numbers.emplace_back(*argument);
    }
    EvaluationOutcome evaluate(const EvaluationContext& context) const override {
        // Goes straight to the signature, so none of the shortcuts a normal call node may take
        // come into play.
        return signature.apply(context, {arguments, numbers});
    }
    void visitChildren(const std::function<void(const Expression&)>&) const override {}
    bool equals(const Expression&) const override { return false; }
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    std::string operatorName() const override { return "general"; }

private:
    // The members are initialised in this order: arguments must own the nodes before the
    // constructor body builds numbers from them.
    const FunctionSignature& signature;
    ExpressionList arguments;
    std::vector<NumberOperand> numbers;
};

// Text leaves: constants of every kind and the property "p" read four ways,
// the first of them texts (upcase and downcase take only those).
const char* const kTextLeaves[] = {
    R"("-")",
    R"("")",
    R"("Stra\u00dfe \u00c0b")",
    R"(["to-string", ["get", "p"]])",
    R"(["string", ["get", "p"]])",
    R"(["to-string", ["number", ["get", "p"], 2.5]])",
    "3",
    "-0",
    "2.5",
    "-7",
    "2147483647",
    "2147483648",
    "-2147483648",
    "-2147483649",
    "9007199254740992",
    "1e21",
    "true",
    "null",
    R"(["get", "p"])",
};
// Counts the leading rows of the table that give a text or fail. A new text leaf has to go among
// them and this count has to grow, and the indices in textLeaf shift with it.
constexpr std::size_t kTextOnlyLeaves = 6;

// The cases 3, 4, 5 and 18 are the rows of kTextLeaves that read the property; they are built by
// hand so that the key can be hidden. All other rows are constants and are parsed from their text,
// the same on both sides.
std::unique_ptr<Expression> textLeaf(std::size_t i, bool general) {
    // On the general side the property key is no literal, so nothing reads it in place.
    const auto get = [&] { return numberCall("get", makeExpressionList(constant("p", !general))); };
    switch (i) {
        case 3:
            return std::make_unique<CoercionExpression>(type::String, makeExpressionList(get()));
        case 4:
            return std::make_unique<TypeAssertionExpression>(type::String, makeExpressionList(get()));
        case 5:
            // The fallback 2.5 is a literal on both sides; hiding the property key is what
            // separates the two forms here.
            return std::make_unique<CoercionExpression>(
                type::String,
                makeExpressionList(numberOfProperty("p", !general, makeExpressionList(constant(2.5, true)))));
        case 18:
            return get();
        default:
            return parseExpression(kTextLeaves[i]);
    }
}

// Works like Tree, with leaf choosing between a text leaf and a call, but the general build
// replaces every call by GeneralCall in addition to hiding the keys.
struct TextTree {
    std::string name;
    std::vector<TextTree> arguments;
    int leaf = -1;

    std::unique_ptr<Expression> build(bool general) const {
        if (leaf >= 0)
            return textLeaf(std::size_t(leaf), general);
        ExpressionList list;
        for (const TextTree& argument : arguments)
            list.push_back(argument.build(general));
        // Each level becomes a call over outcomes, so a nested text is finished as a value of its
        // own before the outer call sees it. The fast side may write all levels into one buffer.
        if (general)
            return std::make_unique<GeneralCall>(name.c_str(), std::move(list));
        return numberCall(name.c_str(), std::move(list));
    }

    std::string text() const {
        if (leaf >= 0)
            return kTextLeaves[leaf];
        std::string result = "[\"" + name + "\"";
        for (const TextTree& argument : arguments)
            result += ", " + argument.text();
        return result + "]";
    }
};

TextTree textLeafTree(int i) {
    return TextTree{{}, {}, i};
}

TextTree textCall(const char* name, std::vector<TextTree> arguments) {
    return TextTree{name, std::move(arguments), -1};
}

}  // namespace

// The 19 leaves are joined in all pairs and the six text leaves are also changed in case, at
// several depths, which gives 1089 trees. The first one is a concat without arguments.
TEST(FastPaths, TextsBuiltInOneBufferMatchTheGeneralPath) {
    const auto all = contexts();
    const int leaves = int(std::size(kTextLeaves));
    const int texts = int(kTextOnlyLeaves);
    std::vector<TextTree> trees{textCall("concat", {})};
    for (int a = 0; a < leaves; ++a) {
        trees.push_back(textCall("concat", {textLeafTree(a)}));
        // Leaf 0, a dash, stands between the two, so that their texts can be told apart even when
        // one of them is empty.
        for (int b = 0; b < leaves; ++b)
            trees.push_back(textCall("concat", {textLeafTree(a), textLeafTree(0), textLeafTree(b)}));
        // Other leaves are left out because upcase and downcase accept nothing but texts, and the
        // build would fail.
        if (a < texts) {
            for (const char* name : {"upcase", "downcase"}) {
                trees.push_back(textCall(name, {textLeafTree(a)}));
                for (int b = 0; b < leaves; ++b) {
                    trees.push_back(textCall("concat", {textCall(name, {textLeafTree(a)}), textLeafTree(b)}));
                    trees.push_back(textCall("concat", {textLeafTree(b), textCall(name, {textLeafTree(a)})}));
                    // Now the case change encloses the concat and must cover everything the inner
                    // call wrote.
                    trees.push_back(textCall(name, {textCall("concat", {textLeafTree(b), textLeafTree(a)})}));
                }
                // One case change inside the other, so the inner result is rewritten. The name is
                // compared as a std::string because comparing the two pointers would not compare
                // the letters.
                trees.push_back(textCall(
                    name, {textCall(name == std::string("upcase") ? "downcase" : "upcase", {textLeafTree(a)})}));
            }
        }
    }
    std::size_t distinct = 0;
    for (const TextTree& tree : trees) {
        const auto fast = tree.build(false);
        const auto general = tree.build(true);
        ASSERT_TRUE(fast && general) << tree.text();
        std::set<std::string> seen;
        for (const auto& context : all) {
            const std::string expected = describe(general->evaluate(context));
            seen.insert(expected);
            EXPECT_EQ(describe(fast->evaluate(context)), expected) << tree.text() << ", " << show(context);
        }
        distinct += seen.size() > 2;
    }
    // More than half of the trees must show three or more answers; those over constants alone give
    // the same text everywhere.
    EXPECT_GT(distinct, trees.size() / 2);
}

// Three ways to a number's text must agree: appendNumberText, appendText on a value and toString.
// The numbers sit at the 32-bit limits and at the edge of exact whole doubles, where the form or
// the precision changes.
TEST(FastPaths, NumberTextAppendedEqualsTheTextOfTheNumber) {
    const double numbers[] = {0.0,
                              -0.0,
                              1.0,
                              -7.0,
                              2.5,
                              -2.5,
                              1e-7,
                              2147483647.0,
                              2147483648.0,
                              -2147483648.0,
                              -2147483649.0,
                              9007199254740992.0,
                              -9007199254740993.0,
                              1e21,
                              -1e21,
                              kNaN,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (const double number : numbers) {
        const ExpressionValue value(number);
        // The buffer starts with a letter to prove that the text is added behind what is there and
        // does not replace it.
        std::string text = "x";
        appendNumberText(text, number);
        EXPECT_EQ(text, "x" + toString(value)) << number;
        text = "y";
        appendText(text, value);
        EXPECT_EQ(text, "y" + toString(value)) << number;
        // Finite numbers print as the JSON writer prints them.
        if (std::isfinite(number)) {
            // NaN and the infinities are left out because JSON has no number for them and the
            // writer gives null, which the plain text does not.
            EXPECT_EQ(toString(value), toJsonText(value)) << number;
        }
    }
    EXPECT_EQ(toString(ExpressionValue(-0.0)), "0");
    EXPECT_EQ(toString(ExpressionValue(2147483648.0)), toJsonText(ExpressionValue(2147483648.0)));
}

// A read that fails deep in a tree is evaluated again for its message, but
// only once per level: reading it again at every level doubled the work per
// level, and a feature with a text where a number was expected held a tile
// worker for minutes.
TEST(FastPaths, AFailureDeepInATreeCostsOneEvaluationPerLevel) {
    TestFeature feature;
    feature.properties["t"] = std::string("text");
    // The cases keep references to these two contexts, and this one points at the feature, so all
    // three must stay in scope until the loop ends.
    const EvaluationContext withFeature(0, &feature);
    const EvaluationContext withoutFeature;
    // Wraps the leaf from the inside out. With "[\"!\", " before and "]" after, two levels over x
    // give ["!", ["!", x]].
    const auto nest = [](const char* before, const char* after, int levels, const std::string& leaf) {
        std::string text = leaf;
        for (int i = 0; i < levels; ++i)
            text = before + text + after;
        return text;
    };
    // Serves as a prefix: the check below cuts the outcome to this length, so a longer message
    // still matches.
    const std::string notANumber = "failure Expected value to be of type number, but found string instead.";
    const struct {
        std::string json;
        const EvaluationContext& context;
        std::string outcome;
    } cases[] = {
        {nest("[\"number\", [\"+\", ", ", 1]]", 40, "[\"get\", \"t\"]"), withFeature, notANumber},
        {nest("[\"to-number\", [\"+\", ", ", 1]]", 40, "[\"get\", \"t\"]"), withFeature, notANumber},
        {nest("[\"*\", 2, [\"-\", ", ", 1]]", 40, "[\"number\", [\"get\", \"t\"]]"), withFeature, notANumber},
        {nest("[\"slice\", [\"concat\", ", ", \"x\"], 0]", 40, "[\"string\", [\"get\", \"n\"]]"), withoutFeature,
         "failure Feature data is unavailable in the current evaluation context."},
        {nest("[\"case\", [\"<\", ", ", 5], 1, 2]", 40, "[\"number\", [\"get\", \"t\"]]"), withFeature, notANumber},
        {nest("[\"all\", [\"!\", ", "], true]", 40, "[\"==\", [\"number\", [\"get\", \"t\"]], 1]"), withFeature,
         notANumber},
        {nest("[\"step\", ", ", 0, 1, 1]", 40, "[\"number\", [\"get\", \"t\"]]"), withFeature, notANumber},
        // A comparison inside any or all is read quickly once, not once by the logic and again by its own read.
        {nest("[\"case\", [\"any\", [\">\", ", ", 1], false], 1, 2]", 40, "[\"number\", [\"get\", \"t\"]]"),
         withFeature, notANumber},
        {nest("[\"case\", [\"all\", true, [\"<\", ", ", 1]], 1, 2]", 40, "[\"number\", [\"get\", \"t\"]]"), withFeature,
         notANumber},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters are shown, since forty nested levels make a very long text.
        SCOPED_TRACE(c.json.substr(0, 40));
        const auto expression = parseExpression(c.json);
        ASSERT_TRUE(expression);
        // The clock starts after parsing, so only evaluation counts. Work that doubled at each
        // level would read the leaf about 2 to the power 40 times, roughly 1.1 million million,
        // which no machine finishes within the limit.
        const auto started = std::chrono::steady_clock::now();
        const std::string outcome = describe(expression->evaluate(c.context));
        double number = 0;
        bool flag = false;
        std::string text;
        // All three typed reads are timed together with the full evaluation, because each is a
        // separate way down the tree and could repeat work by itself. They must refuse, as the
        // outcome is a failure.
        EXPECT_FALSE(expression->evaluateNumber(c.context, number));
        EXPECT_FALSE(expression->evaluateBool(c.context, flag));
        EXPECT_FALSE(expression->appendText(c.context, text));
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome);
        // Forty levels took days before; a thousandth of that is generous.
        EXPECT_LT(seconds.count(), 5.0);
    }
}
