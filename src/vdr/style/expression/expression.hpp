#pragma once

#include <vdr/style/expression/expression_type.hpp>
#include <vdr/style/expression/expression_value.hpp>
#include <vdr/util/feature.hpp>
#include <vdr/util/variant.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vdr {
class TileDataFeature;
struct CanonicalTileID;
}  // namespace vdr

namespace vdr::style {

// Which node class an expression is.
enum class ExpressionKind : std::uint32_t {
    Coalesce,
    FunctionCall,
    Literal,
    At,
    Interpolate,
    TypeAssertion,
    Length,
    Step,
    Let,
    Var,
    Collator,
    Coercion,
    Match,
    Error,
    Case,
    Any,
    All,
    Comparison,
    FormatExpression,
    FormatSectionOverride,
    NumberFormat,
    ImageExpression,
    In,
    Within,
    Distance,
    IndexOf,
    Slice,
};

// What a node's value depends on; a node carries its own bits ORed with its children's.
namespace ExpressionDependency {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t Feature = 1 << 0;
inline constexpr std::uint32_t Image = 1 << 1;
inline constexpr std::uint32_t Zoom = 1 << 2;
inline constexpr std::uint32_t Bind = 1 << 4;
inline constexpr std::uint32_t Var = 1 << 5;
inline constexpr std::uint32_t Override = 1 << 6;
}  // namespace ExpressionDependency

// The inputs of one evaluation. Nothing pointed to is owned; the caller keeps
// it alive for the call.
struct EvaluationContext {
    EvaluationContext() = default;
    explicit EvaluationContext(float zoom_) : zoom(zoom_) {}
    EvaluationContext(const TileDataFeature* feature_) : feature(feature_) {}
    EvaluationContext(float zoom_, const TileDataFeature* feature_) : zoom(zoom_), feature(feature_) {}
    EvaluationContext(float zoom_, const TileDataFeature* feature_, const CanonicalTileID* canonical_)
        : zoom(zoom_), feature(feature_), canonical(canonical_) {}
    EvaluationContext(float zoom_, const TileDataFeature* feature_, const std::set<std::string>* availableImages_,
                      const CanonicalTileID* canonical_)
        : zoom(zoom_), feature(feature_), availableImages(availableImages_), canonical(canonical_) {}

    std::optional<float> zoom;
    std::optional<FeatureValue> accumulated;
    const TileDataFeature* feature = nullptr;
    std::optional<double> colorRampParameter;
    const ExpressionValue* formattedSection = nullptr;
    const PropertyMap* featureState = nullptr;
    const std::set<std::string>* availableImages = nullptr;
    const CanonicalTileID* canonical = nullptr;
    // Set while a node whose quick read gave nothing is evaluated again for
    // its outcome: quick reads below it then refuse at once, so a failure deep
    // in a tree costs one evaluation per level instead of doubling per level.
    bool throughOutcomes = false;
};

// Runs f with the context marked to read through outcomes only.
template <typename F>
decltype(auto) withOutcomesOnly(const EvaluationContext& context, F&& f) {
    if (context.throughOutcomes)
        return f(context);
    EvaluationContext marked = context;
    marked.throughOutcomes = true;
    return f(std::as_const(marked));
}

struct EvaluationFailure {
    std::string message;

    friend bool operator==(const EvaluationFailure&, const EvaluationFailure&) = default;
};

// A value, or the message of why evaluation failed. True when it holds a value.
class EvaluationOutcome : public ostrel::util::variant<ExpressionValue, EvaluationFailure> {
public:
    using variant::variant;
    EvaluationOutcome() = default;
    EvaluationOutcome(const ExpressionValue& value) : variant(value) {}
    EvaluationOutcome(ExpressionValue&& value) : variant(std::move(value)) {}
    EvaluationOutcome(EvaluationFailure failure) : variant(std::move(failure)) {}

    explicit operator bool() const { return is<ExpressionValue>(); }
    const ExpressionValue& value() const { return get<ExpressionValue>(); }
    ExpressionValue& value() { return get<ExpressionValue>(); }
    const EvaluationFailure& error() const { return get<EvaluationFailure>(); }
    const ExpressionValue& operator*() const { return value(); }
    const ExpressionValue* operator->() const { return &value(); }

    friend bool operator==(const EvaluationOutcome& a, const EvaluationOutcome& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

// A node of a parsed expression tree. Trees are immutable once built, so one
// tree may be evaluated from any number of threads at once.
class Expression {
public:
    Expression(ExpressionKind kind, ExpressionType type, std::uint32_t dependencies = ExpressionDependency::None)
        : dependencies(dependencies), kind(kind), type(std::move(type)) {}
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;
    virtual ~Expression() = default;

    virtual EvaluationOutcome evaluate(const EvaluationContext& context) const = 0;
    // The value when it is a number, passed without an outcome in between;
    // false when it is not one or evaluation failed, and evaluate() tells which.
    // With the context marked to read through outcomes, any read that would
    // evaluate a subtree gives false at once: the caller evaluates instead.
    virtual bool evaluateNumber(const EvaluationContext& context, double& result) const;
    // The same for a boolean: filters and logical nodes read their inputs so.
    virtual bool evaluateBool(const EvaluationContext& context, bool& result) const;
    // Appends the text of the value as "to-string" and "concat" make it; false
    // when evaluation failed (the text may then hold a part), and evaluate()
    // tells why. Texts are built in one buffer so.
    virtual bool appendText(const EvaluationContext& context, std::string& text) const;
    virtual void visitChildren(const std::function<void(const Expression&)>& visitor) const = 0;
    virtual bool equals(const Expression& other) const = 0;
    // The values the node can produce; an empty entry stands for any value.
    virtual std::vector<std::optional<ExpressionValue>> possibleOutputValues() const = 0;
    // The node in the style's JSON array syntax.
    virtual FeatureValue serialize() const;
    virtual std::string operatorName() const = 0;

    ExpressionKind getKind() const { return kind; }
    const ExpressionType& getType() const { return type; }
    std::uint32_t getDependencies() const { return dependencies; }
    bool has(std::uint32_t bits) const { return (dependencies & bits) != 0; }

    bool operator==(const Expression& other) const { return equals(other); }

    const std::uint32_t dependencies;
    const ExpressionKind kind;
    const ExpressionType type;

protected:
    // The quick reads' way on when a child's quick read gave nothing: this
    // node evaluated through outcomes.
    bool numberThroughOutcomes(const EvaluationContext& context, double& result) const;
    bool boolThroughOutcomes(const EvaluationContext& context, bool& result) const;
};

// Evaluates a node whose quick read gave nothing, through outcomes only.
EvaluationOutcome evaluateThroughOutcomes(const Expression& node, const EvaluationContext& context);

using ExpressionList = std::vector<std::unique_ptr<Expression>>;

// A list holding one expression; builders append more.
ExpressionList makeExpressionList(std::unique_ptr<Expression> expression);

// The OR of the dependency bits of a list of expressions.
std::uint32_t dependenciesOf(const ExpressionList& expressions);

// Calls the visitor on each expression of the list, in order.
void visitList(const ExpressionList& expressions, const std::function<void(const Expression&)>& visitor);

// The possible output values of each expression of the list, concatenated.
std::vector<std::optional<ExpressionValue>> possibleOutputsOf(const ExpressionList& expressions);

// Pairwise structural equality of two lists.
bool listsEqual(const ExpressionList& a, const ExpressionList& b);

}  // namespace vdr::style
