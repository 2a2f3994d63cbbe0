/*
 * Flattens a tree of pure number builtins into a list of steps in postfix order and runs that list
 * over a small fixed stack. Building walks the tree recursively and appends the arguments before
 * their call, so one forward pass can run the result. A tree too deep for the stack yields no
 * program, and a leaf without a number ends the run with false.
 */
#include <vdr/style/expression/number_program.hpp>

#include <vdr/style/expression/function_call.hpp>

#include <algorithm>
#include <limits>

namespace vdr::style {

namespace {

// The routine of a call of a pure number builtin, or nothing.
std::optional<NumberRoutine> routineOf(const Expression& e) {
    if (e.kind != ExpressionKind::FunctionCall)
        return std::nullopt;
    const auto& call = static_cast<const FunctionCallExpression&>(e);
    return numberRoutineOf(call.operatorName(), call.getParameterCount());
}

}  // namespace

std::unique_ptr<const NumberProgram> NumberProgram::make(const FunctionCallExpression& call) {
    if (!routineOf(call))
        return nullptr;
    std::unique_ptr<NumberProgram> program(new NumberProgram());
    if (!program->add(call, 0))
        return nullptr;
    return program;
}

// The depth is the number of values already on the stack when the call starts, so argument i
// starts at depth + i. For 1 + (2 * 3) the steps are 1, 2, 3, *, + and the 3 sits above two
// values, which makes maxDepth 3.
bool NumberProgram::add(const FunctionCallExpression& call, std::size_t depth) {
    if (depth >= kMaxDepth)
        return false;
    maxDepth = std::max(maxDepth, depth + 1);
    const NumberRoutine routine = *routineOf(call);
    std::size_t count = 0;
    bool fits = true;
    call.visitChildren([&](const Expression& argument) {
        // The visitor cannot end the walk, so the remaining arguments are passed over once one
        // does not fit.
        if (!fits)
            return;
        const std::size_t at = depth + count++;
        if (routineOf(argument)) {
            fits = add(static_cast<const FunctionCallExpression&>(argument), at);
            return;
        }
        if (at + 1 > kMaxDepth) {
            fits = false;
            return;
        }
        maxDepth = std::max(maxDepth, at + 1);
        steps.push_back(Step{NumberOperand(argument), routine, 0, true});
    });
    if (!fits || count > std::numeric_limits<std::uint8_t>::max())
        return false;
    steps.push_back(Step{NumberOperand(call), routine, static_cast<std::uint8_t>(count), false});
    return true;
}

bool NumberProgram::run(const EvaluationContext& context, double& result) const {
    // No bounds check is needed while running, because add refused any tree that would go past
    // this size.
    double stack[kMaxDepth];
    double* top = stack;
    for (const Step& step : steps) {
        if (step.leaf) {
            if (!step.operand.read(context, *top))
                return false;
            ++top;
            continue;
        }
        // Steps back to the call's first argument, where the result is then written: for 2 * 3 the
        // top moves down two places and 6 replaces the 2.
        top -= step.count;
        if (isVariadic(step.routine)) {
            *top = variadicRoutine(step.routine, top, step.count);
        } else if (isBinary(step.routine)) {
            *top = binaryRoutine(step.routine, top[0], top[1]);
        } else {
            *top = unaryRoutine(step.routine, top[0]);
        }
        ++top;
    }
    // The root call is the last step, so its value is the one left at the bottom. The result is
    // not touched when a leaf fails.
    result = stack[0];
    return true;
}

}  // namespace vdr::style
