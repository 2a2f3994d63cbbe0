#pragma once

#include <vdr/style/expression/number_operand.hpp>
#include <vdr/style/expression/number_routines.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace vdr::style {

class FunctionCallExpression;

// A tree of pure number builtins flattened into one program, run in one call
// instead of one call per node: the leaves are number operands read in place,
// the calls run their routines over a small stack. Built once at parse time
// and never changed, so it may be run from any number of threads.
class NumberProgram {
public:
    // Null unless the call is a pure number builtin and its tree is small
    // enough to run on the stack. Nested calls of pure number builtins join
    // the program; any other argument is a leaf.
    static std::unique_ptr<const NumberProgram> make(const FunctionCallExpression& call);

    // The tree's number when every leaf gives one, as the calls would give
    // it; false otherwise, and the calls' own evaluation tells why.
    bool run(const EvaluationContext& context, double& result) const;

    // The deepest stack any tree may use.
    static constexpr std::size_t kMaxDepth = 16;

private:
    struct Step {
        // A leaf when `leaf` is set (the operand of the argument); a call of
        // `routine` over the last `count` values otherwise (the operand of the call).
        NumberOperand operand;
        NumberRoutine routine;
        std::uint8_t count;
        bool leaf;
    };

    NumberProgram() = default;
    // Appends the steps of a call; false when the tree does not fit.
    bool add(const FunctionCallExpression& call, std::size_t depth);

    std::vector<Step> steps;
    std::size_t maxDepth = 0;
};

}  // namespace vdr::style
