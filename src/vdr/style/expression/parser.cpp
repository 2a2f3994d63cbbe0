#include <vdr/style/expression/parser.hpp>

#include <vdr/style/expression/assertion.hpp>
#include <vdr/style/expression/coercion.hpp>
#include <vdr/style/expression/constancy.hpp>
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/let.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/operator_table.hpp>
#include <vdr/style/expression/zoom_curve.hpp>
#include <vdr/util/conversion.hpp>
#include <vdr/util/convertible_value.hpp>

#include <unordered_map>

namespace vdr::style {

using conversion::ConvertibleValue;
using Kind = ExpressionType::Kind;

namespace {

// Some forms parse a value more than once (a let whose last binding is its
// result parses it in two scopes), so nesting them multiplies the work; a
// host's style must not hold the worker for minutes. Far above any real style.
constexpr std::uint64_t maxParsedCalls = 200000;
// Vars evaluate their binding anew at each use, so lets that use a var twice
// per level double the work of one evaluation per level.
constexpr std::uint64_t maxEvaluatedNodes = 1000000;

std::string tooManyStepsMessage() {
    return "Expression needs more than " + std::to_string(maxParsedCalls) + " parse steps";
}

}  // namespace

// The errors of every call that failed during one parse, by the value, its
// key, the type expected and the option. A call that does not fit parses its
// arguments again to word its errors, so without this a chain of failing
// calls costs twice per level: a failure is the same whenever the same value
// is parsed at the same place for the same type (a place's bindings are those
// of its enclosing lets, which parse alike every time).
class ParseFailureMemo {
public:
    struct Entry {
        std::string key;
        std::optional<ExpressionType> expected;
        std::optional<TypeAnnotationOption> option;
        ExpressionParseErrors errors;
    };

    const Entry* find(const void* identity, const std::string& key, const std::optional<ExpressionType>& expected,
                      const std::optional<TypeAnnotationOption>& option) const {
        const auto found = entries_.find(identity);
        if (found == entries_.end())
            return nullptr;
        for (const auto& entry : found->second)
            if (entry.key == key && entry.expected == expected && entry.option == option)
                return &entry;
        return nullptr;
    }

    void add(const void* identity, Entry entry) { entries_[identity].push_back(std::move(entry)); }
    bool empty() const { return entries_.empty(); }

    // False once the parse of one root has parsed too many calls.
    bool countCall() { return ++calls_ <= maxParsedCalls; }
    bool exhausted() const { return calls_ > maxParsedCalls; }
    void startRoot() { calls_ = 0; }

private:
    std::unordered_map<const void*, std::vector<Entry>> entries_;
    std::uint64_t calls_ = 0;
};

std::string nestingTooDeepMessage() {
    return "Expression nests deeper than " + std::to_string(conversion::maxConversionDepth) + " levels";
}

ExpressionParser::ExpressionParser()
    : errors_(std::make_shared<ExpressionParseErrors>()), failures_(std::make_shared<ParseFailureMemo>()) {}

ExpressionParser::ExpressionParser(ExpressionType expected)
    : expected_(std::move(expected)),
      errors_(std::make_shared<ExpressionParseErrors>()),
      failures_(std::make_shared<ParseFailureMemo>()) {}

ExpressionParser::ExpressionParser(std::string key, std::shared_ptr<ExpressionParseErrors> errors,
                                   std::optional<ExpressionType> expected, std::shared_ptr<VariableScope> scope)
    : key_(std::move(key)), expected_(std::move(expected)), scope_(std::move(scope)), errors_(std::move(errors)) {}

ExpressionParser ExpressionParser::scratch() const {
    ExpressionParser result(key_, std::make_shared<ExpressionParseErrors>(), expected_, scope_);
    result.failures_ = failures_;
    result.depth_ = depth_;
    return result;
}

ExpressionParser ExpressionParser::child(std::size_t index, std::optional<ExpressionType> expected,
                                         std::shared_ptr<VariableScope> scope) const {
    ExpressionParser result(childKey(index), errors_, std::move(expected), std::move(scope));
    result.failures_ = failures_;
    result.depth_ = depth_ + 1;
    return result;
}

ExpressionParser::~ExpressionParser() {
    failures_.reset();
    errors_.reset();
    scope_.reset();
    expected_.reset();
}

std::string ExpressionParser::childKey(std::size_t index) const {
    return key_ + "[" + std::to_string(index) + "]";
}

void ExpressionParser::addError(std::string message) {
    errors_->push_back({std::move(message), key_});
}

void ExpressionParser::addError(std::string message, std::size_t childIndex) {
    errors_->push_back({std::move(message), childKey(childIndex)});
}

void ExpressionParser::addError(std::string message, std::size_t childIndex, std::size_t grandchildIndex) {
    errors_->push_back({std::move(message), childKey(childIndex) + "[" + std::to_string(grandchildIndex) + "]"});
}

std::string ExpressionParser::joinedErrors() const {
    std::string text;
    for (const auto& error : *errors_) {
        if (!text.empty())
            text += "\n";
        if (!error.key.empty()) {
            text += error.key;
            text += ": ";
        }
        text += error.message;
    }
    return text;
}

std::unique_ptr<Expression> ExpressionParser::parseArgument(const ConvertibleValue& value, std::size_t index,
                                                            std::optional<ExpressionType> expected,
                                                            std::optional<TypeAnnotationOption> option) {
    return child(index, std::move(expected), scope_).parse(value, option);
}

std::unique_ptr<Expression> ExpressionParser::parseArgumentWithBindings(const ConvertibleValue& value,
                                                                        std::size_t index,
                                                                        std::optional<ExpressionType> expected,
                                                                        const BindingMap& bindings) {
    return child(index, std::move(expected), std::make_shared<VariableScope>(&bindings, scope_)).parse(value);
}

namespace {

bool isArrayOrObject(const ExpressionType& t) {
    return t.isArray() || t.is(Kind::Object);
}

// The default option of the wrapping rows, or nothing when the type must be checked.
std::optional<TypeAnnotationOption> wrappingFor(const ExpressionType& expected, const ExpressionType& actual) {
    const Kind e = expected.kind();
    const Kind a = actual.kind();
    if ((e == Kind::String || e == Kind::Boolean || e == Kind::Number || isArrayOrObject(expected)) &&
        a == Kind::Value) {
        return TypeAnnotationOption::Assert;
    }
    if ((e == Kind::Color || e == Kind::Formatted || e == Kind::ResolvedImage) &&
        (a == Kind::Value || a == Kind::String)) {
        return TypeAnnotationOption::Coerce;
    }
    if (e == Kind::Padding && (a == Kind::Array || a == Kind::Value || a == Kind::Number)) {
        return TypeAnnotationOption::Coerce;
    }
    if (e == Kind::VariableAnchorOffsetCollection && (a == Kind::Array || a == Kind::Value)) {
        return TypeAnnotationOption::Coerce;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<Expression> ExpressionParser::parse(const ConvertibleValue& value,
                                                    std::optional<TypeAnnotationOption> option) {
    if (depth_ != 0 || !failures_)
        return parseRemembered(value, option);
    failures_->startRoot();
    const std::size_t earlierErrors = errors_->size();
    std::unique_ptr<Expression> parsed = parseRemembered(value, option);
    if (failures_->exhausted()) {
        // One error for the whole value: where the count ran out says nothing, and
        // some forms drop or keep a child's failure, which may not stand for the whole.
        errors_->resize(earlierErrors);
        addError(tooManyStepsMessage());
        return nullptr;
    }
    if (parsed && parsed->has(ExpressionDependency::Var) &&
        evaluationBound(*parsed, maxEvaluatedNodes + 1) > maxEvaluatedNodes) {
        addError("Expression evaluates more than " + std::to_string(maxEvaluatedNodes) +
                 " sub-expressions through its variables");
        return nullptr;
    }
    return parsed;
}

std::unique_ptr<Expression> ExpressionParser::parseRemembered(const ConvertibleValue& value,
                                                              std::optional<TypeAnnotationOption> option) {
    // Only calls recurse. A parse is remembered only from an empty error list:
    // errors already there make it fail early and differently.
    const void* identity = failures_ && errors_->empty() && value.isArray() ? value.identity() : nullptr;
    if (!identity)
        return parseUnremembered(value, option);
    if (!failures_->empty()) {
        if (const auto* failed = failures_->find(identity, key_, expected_, option)) {
            errors_->insert(errors_->end(), failed->errors.begin(), failed->errors.end());
            return nullptr;
        }
    }
    std::unique_ptr<Expression> parsed = parseUnremembered(value, option);
    if (!parsed)
        failures_->add(identity, {key_, expected_, option, *errors_});
    return parsed;
}

std::unique_ptr<Expression> ExpressionParser::parseUnremembered(const ConvertibleValue& value,
                                                                std::optional<TypeAnnotationOption> option) {
    std::unique_ptr<Expression> parsed = parseInner(value, option);
    if (!parsed)
        return nullptr;

    if (expected_) {
        if (auto wrapping = wrappingFor(*expected_, parsed->type)) {
            parsed = wrapForExpectedType(std::move(parsed), *expected_, option.value_or(*wrapping));
        } else if (option != TypeAnnotationOption::Omit) {
            // Omitted: the caller ("coalesce") settles the type of its arguments itself.
            if (auto message = checkTypeMatch(*expected_, parsed->type))
                addError(std::move(*message));
            if (!errors_->empty())
                return nullptr;
        }
    }

    if (parsed->kind != ExpressionKind::Literal && !parsed->type.is(Kind::ResolvedImage) &&
        isConstantExpression(*parsed)) {
        EvaluationOutcome outcome = parsed->evaluate(EvaluationContext());
        if (!outcome) {
            addError(outcome.error().message);
            return nullptr;
        }
        if (parsed->type.isArray()) {
            // Keep the declared array type even when the elements would give a narrower one.
            ExpressionValueArray elements;
            if (auto* array = outcome.value().getIf<ExpressionValueArray>())
                elements = std::move(*array);
            return std::make_unique<LiteralExpression>(parsed->type.array(), std::move(elements));
        }
        return std::make_unique<LiteralExpression>(std::move(outcome.value()));
    }
    return parsed;
}

std::unique_ptr<Expression> ExpressionParser::parseInner(const ConvertibleValue& value,
                                                         std::optional<TypeAnnotationOption>) {
    if (!value.isArray())
        return LiteralExpression::parse(value, *this);

    // Values that no JSON parse limited (a host's nested lists) must not
    // exhaust the stack here, nor in the folding and evaluation that recurse too.
    if (depth_ >= conversion::maxConversionDepth) {
        addError(nestingTooDeepMessage());
        return nullptr;
    }
    if (failures_ && !failures_->countCall()) {
        addError(tooManyStepsMessage());
        return nullptr;
    }
    const std::uint32_t length = value.arrayLength();
    if (length == 0) {
        addError("Expected an array with at least one element. If you wanted a literal array, use [\"literal\", []].");
        return nullptr;
    }

    const ConvertibleValue op = value.arrayMember(0);
    const std::optional<std::string> name = op.toString();
    if (!name) {
        addError(std::string("Expression name must be a string, but found ") + conversion::convertibleTypeName(op) +
                     " instead. If you wanted a literal array, use [\"literal\", [...]].",
                 0);
        return nullptr;
    }

    if (const OperatorParserEntry* entry = OperatorParserTable::find(*name))
        return entry->parse(value, *this);
    return FunctionCallExpression::parse(*name, value, *this);
}

std::unique_ptr<Expression> ExpressionParser::parseForProperty(const ConvertibleValue& value) {
    std::optional<TypeAnnotationOption> option;
    if (expected_ && expected_->is(Kind::String))
        option = TypeAnnotationOption::Coerce;
    std::unique_ptr<Expression> parsed = parse(value, option);
    if (parsed && parsed->has(ExpressionDependency::Zoom)) {
        ZoomCurveSearch curve = locateZoomCurve(*parsed);
        if (!curve) {
            addError(
                "\"zoom\" expression may only be used as input to a top-level \"step\" or \"interpolate\" "
                "expression.");
            return nullptr;
        }
        if (const auto* failure = curve->getIf<ExpressionParseError>()) {
            addError(failure->message);
            return nullptr;
        }
    }
    return parsed;
}

std::optional<std::string> checkTypeMatch(const ExpressionType& expected, const ExpressionType& found) {
    auto mismatch = [&] {
        return std::optional<std::string>("Expected " + toString(expected) + " but found " + toString(found) +
                                          " instead.");
    };
    if (found.is(Kind::Error))
        return std::nullopt;

    if (expected.isArray()) {
        if (!found.isArray())
            return mismatch();
        const ArrayType& want = expected.array();
        const ArrayType& have = found.array();
        const bool emptyLiteral = have.N && *have.N == 0 && have.itemType.is(Kind::Value);
        if (!emptyLiteral && checkTypeMatch(want.itemType, have.itemType))
            return mismatch();
        if (want.N && want.N != have.N)
            return mismatch();
        return std::nullopt;
    }

    if (expected.is(Kind::Value)) {
        if (found.is(Kind::Value))
            return std::nullopt;
        static const ExpressionType members[] = {
            type::Null,  type::Boolean, type::Number,    type::String,        type::Object,
            type::Color, type::Padding, type::Formatted, type::ResolvedImage, type::Array(type::Value)};
        for (const auto& member : members) {
            if (!checkTypeMatch(member, found))
                return std::nullopt;
        }
        return mismatch();
    }

    if (expected == found)
        return std::nullopt;
    return mismatch();
}

std::unique_ptr<Expression> wrapForExpectedType(std::unique_ptr<Expression> expression, const ExpressionType& type,
                                                TypeAnnotationOption option) {
    switch (option) {
        case TypeAnnotationOption::Coerce:
            return std::make_unique<CoercionExpression>(type, makeExpressionList(std::move(expression)));
        case TypeAnnotationOption::Assert:
            return std::make_unique<TypeAssertionExpression>(type, makeExpressionList(std::move(expression)));
        case TypeAnnotationOption::Omit:
            break;
    }
    return expression;
}

bool isConstantExpression(const Expression& expression) {
    const Expression* e = &expression;
    while (e->kind == ExpressionKind::Var)
        e = &static_cast<const VarExpression*>(e)->getBoundExpression();
    if (e->kind == ExpressionKind::FunctionCall && e->operatorName() == "error")
        return false;
    // An image's availability is known only when evaluating: a coercion of
    // ["image", "a"] to boolean reads it.
    if (e->has(ExpressionDependency::Image))
        return false;

    const bool annotation = e->kind == ExpressionKind::TypeAssertion || e->kind == ExpressionKind::Coercion;
    bool childrenConstant = true;
    e->visitChildren([&](const Expression& child) {
        if (!childrenConstant)
            return;
        childrenConstant = annotation ? isConstantExpression(child) : child.kind == ExpressionKind::Literal;
    });
    if (!childrenConstant)
        return false;

    static const std::vector<std::string> globalProperties = {"zoom", "heatmap-density", "line-progress",
                                                              "accumulated"};
    return isFeatureIndependent(*e) && usesNoGlobalProperty(*e, globalProperties);
}

}  // namespace vdr::style
