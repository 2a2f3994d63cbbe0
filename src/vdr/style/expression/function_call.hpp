#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/number_operand.hpp>
#include <vdr/util/variant.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class ExpressionParser;
class FilterShortcut;
class NumberProgram;

// Any number of arguments, each of one type.
struct VarargsType {
    ExpressionType type;
    friend bool operator==(const VarargsType&, const VarargsType&) = default;
};

using FunctionParameters = ostrel::util::variant<VarargsType, std::vector<ExpressionType>>;

// The arguments of one call: their nodes, and each prepared for reading as a number.
struct CallArguments {
    const ExpressionList& nodes;
    const std::vector<NumberOperand>& numbers;
};

// One overload of one builtin. Built once on first use and never changed, so
// it may be shared by every thread.
class FunctionSignature {
public:
    FunctionSignature(ExpressionType result_, FunctionParameters parameters_, std::string name_,
                      std::uint32_t dependencies_)
        : result(std::move(result_)),
          parameters(std::move(parameters_)),
          name(std::move(name_)),
          dependencies(dependencies_) {}
    virtual ~FunctionSignature() = default;

    // Evaluates the arguments in order, then runs the routine.
    virtual EvaluationOutcome apply(const EvaluationContext& context, const CallArguments& arguments) const = 0;
    // The same for a number result, false when there is none (apply tells why).
    virtual bool applyNumber(const EvaluationContext& context, const CallArguments& arguments, double& result) const {
        const EvaluationOutcome outcome = apply(context, arguments);
        if (!outcome || !outcome->is<double>())
            return false;
        result = outcome->getDouble();
        return true;
    }
    // The same for a boolean result.
    virtual bool applyBool(const EvaluationContext& context, const CallArguments& arguments, bool& result) const {
        const EvaluationOutcome outcome = apply(context, arguments);
        if (!outcome || !outcome->is<bool>())
            return false;
        result = outcome->getBool();
        return true;
    }

    const ExpressionType result;
    const FunctionParameters parameters;
    const std::string name;
    const std::uint32_t dependencies;
};

struct BuiltinFunctionEntry {
    const char* name;
    const FunctionSignature& (*definition)();
    std::uint32_t hash;
};

using BuiltinOverloads = std::pair<const BuiltinFunctionEntry*, const BuiltinFunctionEntry*>;

// The entries of the name, in the order overload resolution tries them; an
// empty range for an unknown name. Nothing is allocated.
BuiltinOverloads findBuiltinFunction(std::string_view name);
bool isBuiltinFunction(std::string_view name);

// All entries, sorted by (hash, name).
const BuiltinFunctionEntry* builtinFunctionsBegin();
const BuiltinFunctionEntry* builtinFunctionsEnd();

// A call of one builtin over its argument expressions. Only a filter of the
// geometry type over constants derives from it, with its own evaluations.
class FunctionCallExpression : public Expression {
public:
    FunctionCallExpression(const FunctionSignature& signature, ExpressionList arguments);
    // With the filter the call's arguments make already made, or null to make it here.
    FunctionCallExpression(const FunctionSignature& signature, ExpressionList arguments,
                           std::unique_ptr<const FilterShortcut> shortcut);
    ~FunctionCallExpression() override;

    static std::unique_ptr<Expression> parse(std::string_view name, const conversion::ConvertibleValue& value,
                                             ExpressionParser& parser);
    static std::unique_ptr<Expression> create(std::string_view name, ExpressionList arguments,
                                              ExpressionParser& parser);

    EvaluationOutcome evaluate(const EvaluationContext& context) const override;
    bool evaluateNumber(const EvaluationContext& context, double& result) const final;
    bool evaluateBool(const EvaluationContext& context, bool& result) const override;
    bool appendText(const EvaluationContext& context, std::string& text) const final;
    void visitChildren(const std::function<void(const Expression&)>& visitor) const final;
    bool equals(const Expression& other) const final;
    std::vector<std::optional<ExpressionValue>> possibleOutputValues() const final { return {std::nullopt}; }
    std::string operatorName() const final { return signature.name; }

    // The number result of the routine; for calls that read no property key.
    bool applyNumber(const EvaluationContext& context, double& result) const;

    // The fixed parameter count, or nothing for a variadic signature.
    std::optional<std::size_t> getParameterCount() const;
    // The key of a feature property read with a constant key, else null.
    const std::string* propertyKey() const;
    // The call's answer for a feature without evaluating its arguments, or
    // null when it has none.
    const FilterShortcut* filterShortcut() const { return shortcut.get(); }

protected:
    // For a filter of the geometry type alone: whether the feature's type passes.
    bool typePasses(const TileDataFeature& feature) const {
        const auto type = static_cast<unsigned>(feature.getType());
        return type < 8 && ((typeBits >> type) & 1u);
    }

private:
    const FunctionSignature& signature;
    ExpressionList arguments;
    std::vector<NumberOperand> numbers;
    // The key of a feature property read with a constant key, kept so that a
    // number is read off the feature without a value in between.
    const std::string* const readsKey;
    // A filter over constant arguments, answered without reading them; null
    // for any other call.
    const std::unique_ptr<const FilterShortcut> shortcut;
    // The types a filter of the geometry type alone passes, kept in the node
    // so that its test reads nothing else: bit i for type i.
    std::uint8_t typeBits = 0;
    // Calls that build their text in the buffer of their caller.
    enum class TextCall : std::uint8_t { None, Concat, Upcase, Downcase };
    static TextCall textCallOf(const std::string& name);
    const TextCall textCall;
    // A tree of number calls run as one program; null for any other call.
    const std::unique_ptr<const NumberProgram> program;
};

std::unique_ptr<Expression> resolveFunctionOverload(BuiltinOverloads overloads, ExpressionList& arguments,
                                                    ExpressionParser& parser);
std::string describeExpectedTypes(BuiltinOverloads overloads, const ExpressionList& arguments);

}  // namespace vdr::style
