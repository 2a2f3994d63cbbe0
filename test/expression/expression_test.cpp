/*
 * Tests what is common to all expressions, without any real operator: default serialization,
 * dependency flags, the outcome type and the context. Named is a minimal node that supplies only
 * the required overrides, so whatever serialize gives for it comes from the base class. The
 * outcome and context tests stand alone and share no state with it.
 */
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/literal.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

using namespace vdr;
using namespace vdr::style;

namespace {

// A node that only has the default serialisation.
class Named final : public Expression {
public:
    // The base class is initialised before the members, so dependenciesOf still sees the full
    // list; children is moved only afterwards.
    Named(std::string name, ExpressionList children)
        : Expression(ExpressionKind::Any, type::Boolean, dependenciesOf(children) | ExpressionDependency::Image),
          name_(std::move(name)),
          children_(std::move(children)) {}
    EvaluationOutcome evaluate(const EvaluationContext&) const override { return EvaluationFailure{"x"}; }
    void visitChildren(const std::function<void(const Expression&)>& visitor) const override {
        for (const auto& child : children_)
            visitor(*child);
    }
    bool equals(const Expression& other) const override { return other.kind == kind; }
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const override { return {std::nullopt}; }
    std::string operatorName() const override { return name_; }

private:
    std::string name_;
    ExpressionList children_;
};

}  // namespace

TEST(Expression, DefaultSerialisationListsTheChildren) {
    ExpressionList children;
    children.push_back(std::make_unique<LiteralExpression>(ExpressionValue(true)));
    children.push_back(std::make_unique<LiteralExpression>(ExpressionValue(ExpressionValueArray{1, 2})));
    children.push_back(std::make_unique<LiteralExpression>(ExpressionValue("s")));
    const Named any("any", std::move(children));
    // The operator name comes first, then the children in order. Scalars are written bare, while
    // an array is wrapped in "literal", since a bare array would read as a call.
    EXPECT_EQ(test::stringify(any.serialize()), "[\"any\",true,[\"literal\",[1.0,2.0]],\"s\"]");
    // The literals add no dependency, so only the flag set by Named is left.
    EXPECT_EQ(any.dependencies, ExpressionDependency::Image);
    EXPECT_TRUE(any.has(ExpressionDependency::Image));
    // The mask names two flags and neither is present.
    EXPECT_FALSE(any.has(ExpressionDependency::Feature | ExpressionDependency::Zoom));
}

TEST(EvaluationOutcome, ValueOfAFailureThrows) {
    const EvaluationOutcome failure = EvaluationFailure{"broken"};
    EXPECT_FALSE(failure);
    EXPECT_EQ(failure.error().message, "broken");
    try {
        (void)failure.value();
        // Reached only when value does not throw, which would make the test pass for the wrong
        // reason.
        FAIL();
    } catch (const ostrel::util::bad_variant_access& e) {
        EXPECT_STREQ(e.what(), "in get<T>()");
    }
    const EvaluationOutcome success = ExpressionValue(1);
    EXPECT_TRUE(success);
    EXPECT_EQ(success.value(), ExpressionValue(1.0));
    // A default outcome holds the first alternative, a null value.
    EXPECT_TRUE(EvaluationOutcome());
    EXPECT_EQ(EvaluationOutcome().value(), ExpressionValue());
}

TEST(EvaluationContext, HoldsOnlyWhatTheCallerHas) {
    // Whatever the caller does not supply stays null or empty, so a node can tell missing data
    // from a real value such as zoom 0.
    const EvaluationContext zoomOnly(5.f);
    EXPECT_EQ(zoomOnly.zoom, std::optional<float>(5.f));
    EXPECT_EQ(zoomOnly.feature, nullptr);
    EXPECT_EQ(zoomOnly.featureState, nullptr);
    EXPECT_EQ(zoomOnly.availableImages, nullptr);
    EXPECT_EQ(zoomOnly.canonical, nullptr);
    EXPECT_FALSE(zoomOnly.colorRampParameter);
    EXPECT_FALSE(zoomOnly.accumulated);
    EXPECT_FALSE(EvaluationContext().zoom);
}
