#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/operand.hpp>
#include <vdr/util/tile_data.hpp>

#include <cstdint>
#include <string>

namespace vdr::style {

// A number argument prepared once for reading: a constant, or a property read
// by a constant key (["number", ["get", key]], ["number", ["get", key], c]) is
// read by its parent without a node call, a nested builtin call through its
// routine; any other argument stays a node.
class NumberOperand {
public:
    explicit NumberOperand(const Expression& argument);

    // The number, read as the node's own evaluateNumber reads it: false when
    // there is none, and evaluating the node tells why.
    bool read(const EvaluationContext& context, double& result) const {
        switch (form) {
            case Form::Constant:
                result = constant;
                return true;
            case Form::Property: {
                // Without a feature the node reports the read's failure.
                if (!context.feature)
                    return false;
                const FeatureValue* value = context.feature->findValue(*key);
                if (value && propertyNumber(*value, result))
                    return true;
                if (!hasFallback)
                    return false;
                result = constant;
                return true;
            }
            case Form::Call:
                return readCall(context, result);
            case Form::Node:
                break;
        }
        return node->evaluateNumber(context, result);
    }

    const Expression& expression() const { return *node; }

private:
    enum class Form : std::uint8_t { Node, Constant, Property, Call };

    // A builtin call of a number result, run without the node's own call.
    bool readCall(const EvaluationContext& context, double& result) const;

    const Expression* node;
    const std::string* key = nullptr;
    // The constant, or the fallback of a property that is no number.
    double constant = 0;
    Form form = Form::Node;
    bool hasFallback = false;
};

}  // namespace vdr::style
