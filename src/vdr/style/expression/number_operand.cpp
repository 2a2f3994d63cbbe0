#include <vdr/style/expression/number_operand.hpp>

#include <vdr/style/expression/assertion.hpp>
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/literal.hpp>

namespace vdr::style {

namespace {

const double* literalNumber(const Expression& e) {
    if (e.kind != ExpressionKind::Literal)
        return nullptr;
    return static_cast<const LiteralExpression&>(e).getValue().getIf<double>();
}

const std::string* propertyRead(const Expression& e) {
    if (e.kind != ExpressionKind::FunctionCall)
        return nullptr;
    return static_cast<const FunctionCallExpression&>(e).propertyKey();
}

}  // namespace

NumberOperand::NumberOperand(const Expression& argument) : node(&argument) {
    if (const double* number = literalNumber(argument)) {
        form = Form::Constant;
        constant = *number;
        return;
    }
    if (argument.kind == ExpressionKind::FunctionCall && !argument.type.isArray() &&
        argument.type.is(ExpressionType::Kind::Number) && !propertyRead(argument)) {
        form = Form::Call;
        return;
    }
    // A number assertion passes the first input that is a number; "get" with a
    // feature never fails, so a constant after it is the answer for any other value.
    if (argument.kind != ExpressionKind::TypeAssertion || argument.type.isArray() ||
        !argument.type.is(ExpressionType::Kind::Number))
        return;
    const ExpressionList& inputs = static_cast<const TypeAssertionExpression&>(argument).getInputs();
    if (inputs.empty() || inputs.size() > 2 || (inputs.size() == 2 && inputs[1]->kind != ExpressionKind::Literal) ||
        !(key = propertyRead(*inputs.front())))
        return;
    form = Form::Property;
    // A constant that is no number fails after the property, as the node reports.
    if (inputs.size() == 2) {
        if (const double* fallback = literalNumber(*inputs[1])) {
            hasFallback = true;
            constant = *fallback;
        }
    }
}

bool NumberOperand::readCall(const EvaluationContext& context, double& result) const {
    return static_cast<const FunctionCallExpression&>(*node).applyNumber(context, result);
}

}  // namespace vdr::style
