/*
 * Builds the default quick reads, text output and serialization of expression nodes on top of the
 * virtual evaluate(), and folds over lists of child nodes. A quick read refuses at once when the
 * context is marked throughOutcomes; otherwise it evaluates the node and keeps the result only if
 * it has the wanted type. The ThroughOutcomes variants set that mark before evaluating, so quick
 * reads further down refuse and their callers use evaluate() instead.
 */
#include <vdr/style/expression/expression.hpp>

namespace vdr::style {

namespace {

// There is no conversion, so a string holding digits gives false. On false, result keeps its old
// value, and the caller must test the return value before reading it.
bool numberOf(const EvaluationOutcome& outcome, double& result) {
    if (!outcome || !outcome->is<double>())
        return false;
    result = outcome->getDouble();
    return true;
}

bool boolOf(const EvaluationOutcome& outcome, bool& result) {
    if (!outcome || !outcome->is<bool>())
        return false;
    result = outcome->getBool();
    return true;
}

}  // namespace

EvaluationOutcome evaluateThroughOutcomes(const Expression& node, const EvaluationContext& context) {
    return withOutcomesOnly(context, [&](const EvaluationContext& marked) { return node.evaluate(marked); });
}

bool Expression::evaluateNumber(const EvaluationContext& context, double& result) const {
    return !context.throughOutcomes && numberOf(evaluate(context), result);
}

bool Expression::evaluateBool(const EvaluationContext& context, bool& result) const {
    return !context.throughOutcomes && boolOf(evaluate(context), result);
}

// The flag is tested before anything runs, so in a pass that is already marked this costs nothing.
bool Expression::numberThroughOutcomes(const EvaluationContext& context, double& result) const {
    return !context.throughOutcomes && numberOf(evaluateThroughOutcomes(*this, context), result);
}

bool Expression::boolThroughOutcomes(const EvaluationContext& context, bool& result) const {
    return !context.throughOutcomes && boolOf(evaluateThroughOutcomes(*this, context), result);
}

// The text is touched only after evaluation has succeeded, so this default leaves it unchanged on
// false.
bool Expression::appendText(const EvaluationContext& context, std::string& text) const {
    if (context.throughOutcomes)
        return false;
    const EvaluationOutcome outcome = evaluate(context);
    if (!outcome)
        return false;
    // The qualifier is needed: inside the class, the member of the same name hides the free
    // function.
    style::appendText(text, outcome.value());
    return true;
}

FeatureValue Expression::serialize() const {
    FeatureValueArray result{FeatureValue(operatorName())};
    visitChildren([&](const Expression& child) { result.push_back(child.serialize()); });
    return result;
}

// An initializer list would copy its elements, which a unique_ptr does not allow, hence the
// push_back.
ExpressionList makeExpressionList(std::unique_ptr<Expression> expression) {
    ExpressionList list;
    list.push_back(std::move(expression));
    return list;
}

std::uint32_t dependenciesOf(const ExpressionList& expressions) {
    std::uint32_t bits = 0;
    for (const auto& expression : expressions)
        bits |= expression->dependencies;
    return bits;
}

void visitList(const ExpressionList& expressions, const std::function<void(const Expression&)>& visitor) {
    for (const auto& expression : expressions)
        visitor(*expression);
}

std::vector<std::optional<ExpressionValue>> possibleOutputsOf(const ExpressionList& expressions) {
    std::vector<std::optional<ExpressionValue>> result;
    for (const auto& expression : expressions) {
        auto values = expression->possibleOutputValues();
        result.insert(result.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    }
    return result;
}

// Order counts, and two empty lists are equal. The size check also keeps b[i] within range.
bool listsEqual(const ExpressionList& a, const ExpressionList& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a[i]->equals(*b[i]))
            return false;
    }
    return true;
}

}  // namespace vdr::style
