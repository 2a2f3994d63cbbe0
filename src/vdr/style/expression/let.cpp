/*
 * Builds the nodes that name sub-expressions: a let parses its values into a BindingMap, then
 * parses its result with those names in scope, and a var in that result looks its name up and
 * shares ownership of the bound expression. Names are resolved while parsing, so evaluation goes
 * straight from var to bound node. Bindings are reached at evaluation through vars alone, which is
 * why evaluationBound follows a var into its bound expression but passes over a let's own
 * bindings.
 */
#include <vdr/style/expression/let.hpp>

#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/string.hpp>

#include <algorithm>
#include <unordered_map>

namespace vdr::style {

using conversion::ConvertibleValue;

namespace {

std::uint32_t bindingDependencies(const BindingMap& bindings) {
    std::uint32_t bits = 0;
    for (const auto& [name, expression] : bindings)
        bits |= expression->dependencies;
    return bits;
}

// Folding with 0x20 maps 'A' (0x41) to 'a' (0x61), so one range test covers both cases. Bytes from
// 0x80 up stay outside the ranges, so non-ASCII letters are refused; an empty name passes because
// the loop does not run.
bool isVariableName(const std::string& name) {
    for (unsigned char c : name) {
        const unsigned char lower = c | 0x20;
        if (c != '_' && !(lower >= 'a' && lower <= 'z') && !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

}  // namespace

// Type and dependencies are read from the parameters in the base initialiser, which runs before
// the members take them over. A binding adds its dependencies even if no var uses it.
LetExpression::LetExpression(BindingMap bindings_, std::unique_ptr<Expression> result_)
    : Expression(ExpressionKind::Let, result_->type,
                 ExpressionDependency::Bind | bindingDependencies(bindings_) | result_->dependencies),
      bindings(std::move(bindings_)),
      result(std::move(result_)) {}

std::unique_ptr<Expression> LetExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    if (length <= 3) {
        parser.addError("Expected at least 3 arguments, but found " + util::toString(length - 1) + " instead.");
        return nullptr;
    }
    BindingMap bindings;
    for (std::uint32_t i = 1; i < length - 1; i += 2) {
        const ConvertibleValue nameValue = value.arrayMember(i);
        const auto name = nameValue.toString();
        if (!name) {
            parser.addError(
                std::string("Expected string, but found ") + conversion::convertibleTypeName(nameValue) + " instead.",
                i);
            return nullptr;
        }
        if (!isVariableName(*name)) {
            parser.addError("Variable names must contain only alphanumeric characters or '_'.", i);
            return nullptr;
        }
        // The names gathered so far are not handed on here, so a var inside this value resolves
        // against enclosing lets, not against its own.
        auto bound = parser.parseArgument(value.arrayMember(i + 1), i + 1);
        if (!bound)
            return nullptr;
        bindings.emplace(*name, std::shared_ptr<Expression>(std::move(bound)));  // the first binding wins
    }
    auto result =
        parser.parseArgumentWithBindings(value.arrayMember(length - 1), length - 1, parser.getExpected(), bindings);
    if (!result)
        return nullptr;
    return std::make_unique<LetExpression>(std::move(bindings), std::move(result));
}

void LetExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    for (const auto& [name, expression] : bindings)
        visitor(*expression);
    visitor(*result);
}

// Bindings are not compared themselves: a var compares the expression it is bound to, so a
// difference shows wherever a binding is used.
bool LetExpression::equals(const Expression& other) const {
    return other.kind == ExpressionKind::Let && result->equals(*static_cast<const LetExpression&>(other).result);
}

FeatureValue LetExpression::serialize() const {
    FeatureValueArray serialized{FeatureValue("let")};
    for (const auto& [name, expression] : bindings) {
        serialized.emplace_back(name);
        serialized.push_back(expression->serialize());
    }
    serialized.push_back(result->serialize());
    return serialized;
}

VarExpression::VarExpression(std::string name_, std::shared_ptr<Expression> boundValue_)
    : Expression(ExpressionKind::Var, boundValue_->type, ExpressionDependency::Var | boundValue_->dependencies),
      name(std::move(name_)),
      boundValue(std::move(boundValue_)) {}

std::unique_ptr<Expression> VarExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    std::optional<std::string> name;
    if (value.arrayLength() == 2)
        name = value.arrayMember(1).toString();
    if (!name) {
        parser.addError("'var' expression requires exactly one string literal argument.");
        return nullptr;
    }
    // Without a scope the lookup counts as failed, giving the same error as an unbound name.
    std::shared_ptr<Expression> bound = parser.getScope() ? parser.getScope()->get(*name) : nullptr;
    if (!bound) {
        parser.addError("Unknown variable \"" + *name + "\". Make sure \"" + *name +
                            "\" has been bound in an enclosing \"let\" expression before using it.",
                        1);
        return nullptr;
    }
    return std::make_unique<VarExpression>(*name, std::move(bound));
}

// Names are ignored: vars "a" and "b" are equal when their bound expressions are.
bool VarExpression::equals(const Expression& other) const {
    return other.kind == ExpressionKind::Var &&
           boundValue->equals(*static_cast<const VarExpression&>(other).boundValue);
}

namespace {

// Memoised per node, so a binding shared by many vars is counted once per use
// without being walked again.
std::uint64_t boundOf(const Expression& expression, std::uint64_t limit,
                      std::unordered_map<const Expression*, std::uint64_t>& known) {
    if (const auto found = known.find(&expression); found != known.end())
        return found->second;
    // The node itself counts as one. With a bound expression of 3 nodes used by two vars under one
    // parent, each var counts 4, the parent 1 + 4 + 4 = 9 and the let around it 10.
    std::uint64_t count = 1;
    // Clamped at each addition, so nested bindings that double the count level by level cannot
    // push it past the limit.
    const auto add = [&](const Expression& child) { count = std::min(limit, count + boundOf(child, limit, known)); };
    if (expression.kind == ExpressionKind::Var) {
        add(static_cast<const VarExpression&>(expression).getBoundExpression());
    } else if (expression.kind == ExpressionKind::Let) {
        // The bindings run only through the vars that name them.
        add(static_cast<const LetExpression&>(expression).getResult());
    } else {
        expression.visitChildren([&](const Expression& child) {
            if (count < limit)
                add(child);
        });
    }
    known.emplace(&expression, count);
    return count;
}

}  // namespace

std::uint64_t evaluationBound(const Expression& expression, std::uint64_t limit) {
    std::unordered_map<const Expression*, std::uint64_t> known;
    return boundOf(expression, limit, known);
}

}  // namespace vdr::style
