#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/expression_type.hpp>
#include <vdr/style/expression/variable_scope.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}

struct ExpressionParseError {
    std::string message;
    std::string key;

    friend bool operator==(const ExpressionParseError&, const ExpressionParseError&) = default;
};

using ExpressionParseErrors = std::vector<ExpressionParseError>;

class ParseFailureMemo;

// How a result whose type is still open is made to fit the expected type.
enum class TypeAnnotationOption : std::uint8_t {
    Coerce,
    Assert,
    Omit,
};

// The state of one parse: the key path of the value, the expected type, the
// visible let bindings and the error list shared by a root and all its children.
// A parse runs on one thread.
class ExpressionParser {
public:
    ExpressionParser();
    explicit ExpressionParser(ExpressionType expected);
    ExpressionParser(std::string key, std::shared_ptr<ExpressionParseErrors> errors,
                     std::optional<ExpressionType> expected, std::shared_ptr<VariableScope> scope);
    ~ExpressionParser();

    std::unique_ptr<Expression> parse(const conversion::ConvertibleValue& value,
                                      std::optional<TypeAnnotationOption> option = std::nullopt);
    std::unique_ptr<Expression> parseArgument(const conversion::ConvertibleValue& value, std::size_t index,
                                              std::optional<ExpressionType> expected = std::nullopt,
                                              std::optional<TypeAnnotationOption> option = std::nullopt);
    std::unique_ptr<Expression> parseArgumentWithBindings(const conversion::ConvertibleValue& value, std::size_t index,
                                                          std::optional<ExpressionType> expected,
                                                          const BindingMap& bindings);
    // The entry point for layer property values.
    std::unique_ptr<Expression> parseForProperty(const conversion::ConvertibleValue& value);

    void addError(std::string message);
    void addError(std::string message, std::size_t childIndex);
    void addError(std::string message, std::size_t childIndex, std::size_t grandchildIndex);
    void clearErrors() { errors_->clear(); }

    const std::string& getKey() const { return key_; }
    const std::optional<ExpressionType>& getExpected() const { return expected_; }
    const ExpressionParseErrors& getErrors() const { return *errors_; }
    const std::shared_ptr<ExpressionParseErrors>& sharedErrors() const { return errors_; }
    const std::shared_ptr<VariableScope>& getScope() const { return scope_; }

    // A parser of the same value with an error list of its own, for attempts
    // whose errors may be dropped.
    ExpressionParser scratch() const;
    // How many calls enclose the value: the root is 0.
    std::uint32_t getDepth() const { return depth_; }

    // "key: message" lines, one per error.
    std::string joinedErrors() const;

private:
    std::unique_ptr<Expression> parseInner(const conversion::ConvertibleValue& value,
                                           std::optional<TypeAnnotationOption> option);
    std::unique_ptr<Expression> parseRemembered(const conversion::ConvertibleValue& value,
                                                std::optional<TypeAnnotationOption> option);
    std::unique_ptr<Expression> parseUnremembered(const conversion::ConvertibleValue& value,
                                                  std::optional<TypeAnnotationOption> option);
    std::string childKey(std::size_t index) const;
    ExpressionParser child(std::size_t index, std::optional<ExpressionType> expected,
                           std::shared_ptr<VariableScope> scope) const;

    // Members are released in reverse order: errors, scope, expected, key.
    std::string key_;
    std::optional<ExpressionType> expected_;
    std::shared_ptr<VariableScope> scope_;
    std::shared_ptr<ExpressionParseErrors> errors_;
    // Shared by a root and every parser made from it.
    std::shared_ptr<ParseFailureMemo> failures_;
    std::uint32_t depth_ = 0;
};

// The error of a call or literal nested past the conversion depth limit.
std::string nestingTooDeepMessage();

// Empty when `found` is accepted where `expected` is wanted; else the message.
std::optional<std::string> checkTypeMatch(const ExpressionType& expected, const ExpressionType& found);

std::unique_ptr<Expression> wrapForExpectedType(std::unique_ptr<Expression> expression, const ExpressionType& type,
                                                TypeAnnotationOption option);

// Whether an expression may be folded into a literal.
bool isConstantExpression(const Expression& expression);

}  // namespace vdr::style
