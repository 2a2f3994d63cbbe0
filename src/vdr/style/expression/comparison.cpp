/*
 * Builds and evaluates the six comparison operators and the collator that an optional third
 * argument supplies. Parsing settles the static types first, and wraps an untyped operand of an
 * ordering in an assertion to the other side's type. The constructor then picks at most one quick
 * form from the operands. Evaluation tries that form through quickResult and otherwise works on
 * operand values, compared plainly or, for two texts, through the collator. The quick forms are
 * derived from op, lhs and rhs at construction, so these must not change afterwards.
 */
#include <vdr/style/expression/comparison.hpp>

#include <vdr/style/expression/assertion.hpp>
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/geometry_type_name.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/operand.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/tile_data.hpp>

namespace vdr::style {

using conversion::ConvertibleValue;
using Kind = ExpressionType::Kind;

// The base is initialised before the members, so the dependencies are read while the parameters
// still own the operands. The Feature bit is set even when all the options are literals.
CollatorExpression::CollatorExpression(std::unique_ptr<Expression> caseSensitive_,
                                       std::unique_ptr<Expression> diacriticSensitive_,
                                       std::unique_ptr<Expression> locale_)
    : Expression(ExpressionKind::Collator, type::Collator,
                 ExpressionDependency::Feature | caseSensitive_->dependencies | diacriticSensitive_->dependencies |
                     (locale_ ? locale_->dependencies : 0)),
      caseSensitive(std::move(caseSensitive_)),
      diacriticSensitive(std::move(diacriticSensitive_)),
      locale(std::move(locale_)) {}

// An omitted switch becomes a literal false, so both switch members are non-null in a parsed node.
// A missing locale stays null, and the other methods test for that.
std::unique_ptr<Expression> CollatorExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    if (value.arrayLength() != 2) {
        parser.addError("Expected one argument.");
        return nullptr;
    }
    const ConvertibleValue options = value.arrayMember(1);
    if (!options.isObject()) {
        parser.addError("Collator options argument must be an object.");
        return nullptr;
    }
    auto flag = [&](const char* name) -> std::unique_ptr<Expression> {
        if (auto member = options.objectMember(name))
            return parser.parseArgument(*member, 1, type::Boolean);
        return std::make_unique<LiteralExpression>(ExpressionValue(false));
    };
    auto caseSensitive = flag("case-sensitive");
    if (!caseSensitive)
        return nullptr;
    auto diacriticSensitive = flag("diacritic-sensitive");
    if (!diacriticSensitive)
        return nullptr;
    std::unique_ptr<Expression> locale;
    if (auto member = options.objectMember("locale")) {
        locale = parser.parseArgument(*member, 1, type::String);
        if (!locale)
            return nullptr;
    }
    return std::make_unique<CollatorExpression>(std::move(caseSensitive), std::move(diacriticSensitive),
                                                std::move(locale));
}

// The options are evaluated in order and the first failure is returned unchanged. Each successful
// call builds a new Collator.
EvaluationOutcome CollatorExpression::evaluate(const EvaluationContext& context) const {
    auto caseValue = caseSensitive->evaluate(context);
    if (!caseValue)
        return caseValue;
    auto diacriticValue = diacriticSensitive->evaluate(context);
    if (!diacriticValue)
        return diacriticValue;
    // Stays empty when no locale was given, which is different from passing an empty text.
    std::optional<std::string> localeText;
    if (locale) {
        auto localeValue = locale->evaluate(context);
        if (!localeValue)
            return localeValue;
        localeText = localeValue.value().getString();
    }
    return ExpressionValue(Collator(caseValue.value().getBool(), diacriticValue.value().getBool(), localeText));
}

void CollatorExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitor(*caseSensitive);
    visitor(*diacriticSensitive);
    if (locale)
        visitor(*locale);
}

bool CollatorExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::Collator)
        return false;
    const auto& rhs = static_cast<const CollatorExpression&>(other);
    // Presence is compared first, so that the next test can dereference both locales once one is
    // known to exist.
    if (bool(locale) != bool(rhs.locale))
        return false;
    if (locale && !locale->equals(*rhs.locale))
        return false;
    return caseSensitive->equals(*rhs.caseSensitive) && diacriticSensitive->equals(*rhs.diacriticSensitive);
}

// Both switches are written even if the source left them out, because parse filled them in. The
// locale is written just when there is one.
FeatureValue CollatorExpression::serialize() const {
    PropertyMap options;
    options.emplace("case-sensitive", caseSensitive->serialize());
    options.emplace("diacritic-sensitive", diacriticSensitive->serialize());
    if (locale)
        options.emplace("locale", locale->serialize());
    return FeatureValueArray{FeatureValue("collator"), FeatureValue(std::move(options))};
}

namespace {

bool isOrdering(const std::string& op) {
    return op == "<" || op == "<=" || op == ">" || op == ">=";
}

// Equality also takes booleans and null, which have no order here. The value type passes for both
// groups, since its actual kind is known only at evaluation.
bool isComparableType(const std::string& op, const ExpressionType& type) {
    const Kind k = type.kind();
    if (op == "==" || op == "!=") {
        return k == Kind::Value || k == Kind::String || k == Kind::Boolean || k == Kind::Number || k == Kind::Null;
    }
    return k == Kind::Value || k == Kind::String || k == Kind::Number;
}

}  // namespace

ComparisonExpression::ComparisonExpression(std::string op_, std::unique_ptr<Expression> lhs_,
                                           std::unique_ptr<Expression> rhs_, std::unique_ptr<Expression> collator_)
    : Expression(ExpressionKind::Comparison, type::Boolean,
                 lhs_->dependencies | rhs_->dependencies | (collator_ ? collator_->dependencies : 0)),
      op(std::move(op_)),
      lhs(std::move(lhs_)),
      rhs(std::move(rhs_)),
      collator(std::move(collator_)) {
    // From here on the operands are read through the members, as the parameters have been moved
    // from.
    if (op == "==")
        comparison = Op::Equal;
    else if (op == "!=")
        comparison = Op::NotEqual;
    else if (op == "<")
        comparison = Op::Less;
    else if (op == "<=")
        comparison = Op::LessEqual;
    else if (op == ">")
        comparison = Op::Greater;
    else
        comparison = Op::GreaterEqual;
    const bool valueOperand = lhs->type.is(Kind::Value) || rhs->type.is(Kind::Value);
    // Without a collator the ordering operators need a check; with one, the equality operators.
    needsRuntimeTypeCheck = valueOperand && (collator ? !isOrdering(op) : isOrdering(op));
    // The property must be on the left and the literal on the right. With the two swapped,
    // propertyKey stays null and the comparison takes another path.
    if (!collator && (comparison == Op::Equal || comparison == Op::NotEqual) && rhs->kind == ExpressionKind::Literal &&
        lhs->kind == ExpressionKind::FunctionCall)
        propertyKey = static_cast<const FunctionCallExpression&>(*lhs).propertyKey();
    if (!collator && (comparison == Op::Equal || comparison == Op::NotEqual) && rhs->kind == ExpressionKind::Literal &&
        lhs->kind == ExpressionKind::FunctionCall && lhs->operatorName() == "geometry-type") {
        if (const auto* name = static_cast<const LiteralExpression&>(*rhs).getValue().getIf<std::string>()) {
            // -1 for a name no feature has.
            const int named = geometryTypeNamed(*name);
            // For a name of type 2, equal is 0100 in binary: "==" stores 0100 and "!=" stores
            // 1011, the mask keeping the four type bits. An unknown name gives equal 0, so "==" is
            // false for every type and "!=" stores 1111, true for every type.
            const unsigned equal = named >= 0 ? 1u << named : 0u;
            typeBits = std::uint8_t(comparison == Op::Equal ? equal : ~equal & 0xFu);
            quick = Quick::GeometryType;
        }
    }
    if (!collator && lhs->type.is(Kind::Number) && rhs->type.is(Kind::Number)) {
        numberLhs.emplace(*lhs);
        numberRhs.emplace(*rhs);
        quick = Quick::Numbers;
    }
    // Tested last, so a property test takes precedence over a form chosen above. A constant of a
    // kind not listed below leaves constantKind at Other, which propertyEquals hands to
    // equalsOtherConstant.
    if (propertyKey) {
        quick = Quick::PropertyEquality;
        const ExpressionValue& constant = static_cast<const LiteralExpression&>(*rhs).getValue();
        if (const auto* text = constant.getIf<std::string>()) {
            constantKind = Constant::Text;
            // A pointer and not a copy: the literal held by rhs must stay in place as long as this
            // node uses it.
            constantText = text;
        } else if (const auto* number = constant.getIf<double>()) {
            constantKind = Constant::Number;
            constantNumber = *number;
        } else if (const auto* flag = constant.getIf<bool>()) {
            constantKind = Constant::Boolean;
            constantFlag = *flag;
        } else if (constant.is<NullValue>()) {
            constantKind = Constant::Null;
        }
    }
}

std::unique_ptr<Expression> ComparisonExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    // Dereferenced without a test, and before the length is checked, so the caller must pass an
    // array whose first member is a text.
    const std::string op = *value.arrayMember(0).toString();
    if (length != 3 && length != 4) {
        parser.addError("Expected two or three arguments.");
        return nullptr;
    }
    auto notComparable = [&](const ExpressionType& t) {
        return "\"" + op + "\" comparisons are not supported for type '" + toString(t) + "'.";
    };

    // Operands are parsed with value as the expected type, so each keeps the type it declares, and
    // the checks below work on that type.
    auto lhs = parser.parseArgument(value.arrayMember(1), 1, type::Value);
    if (!lhs)
        return nullptr;
    if (!isComparableType(op, lhs->type)) {
        parser.addError(notComparable(lhs->type), 1);
        return nullptr;
    }
    auto rhs = parser.parseArgument(value.arrayMember(2), 2, type::Value);
    if (!rhs)
        return nullptr;
    if (!isComparableType(op, rhs->type)) {
        parser.addError(notComparable(rhs->type), 2);
        return nullptr;
    }

    // Copied because the operands may be moved into assertions below, after which the old pointers
    // are null. The collator check further down also needs the types as they were before wrapping.
    const ExpressionType lhsType = lhs->type;
    const ExpressionType rhsType = rhs->type;
    // Two known types must agree, so a number against a string is rejected here. A value operand
    // is let through, as its kind may still match at evaluation.
    if (lhsType != rhsType && !lhsType.is(Kind::Value) && !rhsType.is(Kind::Value)) {
        parser.addError("Cannot compare types '" + toString(lhsType) + "' and '" + toString(rhsType) + "'.");
        return nullptr;
    }

    // The typed side decides: for "<" with a value on the left and a number on the right, the left
    // is asserted to be a number. Two value operands stay unwrapped and are checked at evaluation
    // instead. Equality gets no assertion, because operands of different kinds may be tested for
    // it.
    if (isOrdering(op)) {
        if (lhsType.is(Kind::Value) && !rhsType.is(Kind::Value)) {
            lhs = std::make_unique<TypeAssertionExpression>(rhsType, makeExpressionList(std::move(lhs)));
        } else if (rhsType.is(Kind::Value) && !lhsType.is(Kind::Value)) {
            rhs = std::make_unique<TypeAssertionExpression>(lhsType, makeExpressionList(std::move(rhs)));
        }
    }

    if (length == 3)
        return std::make_unique<ComparisonExpression>(op, std::move(lhs), std::move(rhs));

    const auto stringLike = [](const ExpressionType& t) { return t.is(Kind::String) || t.is(Kind::Value); };
    // One string or value operand is enough. Two numbers are rejected, while a value against a
    // number passes and is settled by evaluate.
    if (!stringLike(lhsType) && !stringLike(rhsType)) {
        parser.addError("Cannot use collator to compare non-string types.");
        return nullptr;
    }
    auto collator = parser.parseArgument(value.arrayMember(3), 3, type::Collator);
    if (!collator)
        return nullptr;
    return std::make_unique<CollatorComparisonExpression>(op, std::move(lhs), std::move(rhs), std::move(collator));
}

EvaluationFailure ComparisonExpression::runtimeTypeError(const ExpressionValue& l, const ExpressionValue& r) const {
    return EvaluationFailure{"Expected arguments for \"" + op +
                             "\" to be (string, string) or (number, number), but found (" + toString(valueTypeOf(l)) +
                             ", " + toString(valueTypeOf(r)) + ") instead."};
}

// Orderings call the operator itself instead of negating its opposite, so a NaN operand makes all
// four false. Texts are ordered by bytes without regard to locale: "Z" sorts before "a". Operands
// of different kinds give false for each ordering.
EvaluationOutcome ComparisonExpression::comparePlain(const ExpressionValue& l, const ExpressionValue& r) const {
    switch (comparison) {
        case Op::Equal:
            return l == r;
        case Op::NotEqual:
            return !(l == r);
        default:
            break;
    }
    auto order = [&](const auto& a, const auto& b) {
        switch (comparison) {
            case Op::Less:
                return a < b;
            case Op::LessEqual:
                return a <= b;
            case Op::Greater:
                return a > b;
            default:
                return a >= b;
        }
    };
    if (const auto* text = l.getIf<std::string>()) {
        const auto* other = r.getIf<std::string>();
        return other ? order(*text, *other) : false;
    }
    if (const auto* number = l.getIf<double>()) {
        const auto* other = r.getIf<double>();
        return other ? order(*number, *other) : false;
    }
    return false;
}

bool ComparisonExpression::propertyEquality(const TileDataFeature& feature) const {
    return propertyEquals(feature);
}

// A null pointer means the feature lacks the property. It counts as null, in line with the
// Constant::Null case of propertyEquals.
bool ComparisonExpression::equalsOtherConstant(const FeatureValue* value) const {
    const ExpressionValue& constant = static_cast<const LiteralExpression&>(*rhs).getValue();
    return value ? equalsAsExpressionValue(*value, constant) : constant.is<NullValue>();
}

// A false return means that no boolean was obtained, not that the comparison is false; result must
// not be read then.
bool ComparisonExpression::evaluateBool(const EvaluationContext& context, bool& result) const {
    return readBool(context, result);
}

EvaluationOutcome ComparisonExpression::evaluate(const EvaluationContext& context) const {
    bool quickValue;
    if (quickResult(context, quickValue))
        return quickValue;
    // Number operands that gave none are evaluated again only through outcomes.
    if (quick == Quick::Numbers && !context.throughOutcomes)
        return evaluateThroughOutcomes(*this, context);
    // A null pointer from evaluateOperand means failure, and the outcome passed in then holds it.
    // The outcomes are declared out here because the pointers may refer to them, so they must live
    // until the comparison is done. The left operand goes first, so its failure hides any failure
    // of the right.
    EvaluationOutcome left;
    const ExpressionValue* lv = evaluateOperand(*lhs, context, left);
    if (!lv)
        return left;
    EvaluationOutcome right;
    const ExpressionValue* rv = evaluateOperand(*rhs, context, right);
    if (!rv)
        return right;
    const ExpressionValue& l = *lv;
    const ExpressionValue& r = *rv;

    if (!collator) {
        // Without this test, 3 < "4" would reach comparePlain and come out as false instead of as
        // a failure.
        if (needsRuntimeTypeCheck) {
            const bool strings = l.is<std::string>() && r.is<std::string>();
            const bool numbers = l.is<double>() && r.is<double>();
            if (!strings && !numbers)
                return runtimeTypeError(l, r);
        }
        return comparePlain(l, r);
    }

    const bool strings = l.is<std::string>() && r.is<std::string>();
    if (!strings) {
        // Equality falls back to plain equality; an ordering of non-texts has no collation.
        if (comparison == Op::Equal || comparison == Op::NotEqual)
            return comparePlain(l, r);
        return runtimeTypeError(l, r);
    }
    // Evaluated after both operands have proved to be texts, so a failing collator does not
    // disturb the equality of other kinds.
    EvaluationOutcome collatorValue = collator->evaluate(context);
    if (!collatorValue)
        return collatorValue;
    const int c = collatorValue.value().get<Collator>().compare(l.getString(), r.getString());
    // Only the sign of c counts. Where the collator treats "a" and "A" as the same, c is 0, so
    // "==", "<=" and ">=" are true and the other three are false.
    switch (comparison) {
        case Op::Equal:
            return c == 0;
        case Op::NotEqual:
            return c != 0;
        case Op::Less:
            return c < 0;
        case Op::Greater:
            return c > 0;
        case Op::LessEqual:
            return c <= 0;
        case Op::GreaterEqual:
            return c >= 0;
    }
    return false;
}

void ComparisonExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitor(*lhs);
    visitor(*rhs);
    if (collator)
        visitor(*collator);
}

// CollatorComparisonExpression shares this kind, so the cast goes to the common base and the
// presence of a collator tells the two apart. Operand order matters: swapped operands are not
// equal. The quick form fields follow from op and the operands and need no test.
bool ComparisonExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::Comparison)
        return false;
    const auto& o = static_cast<const ComparisonExpression&>(other);
    if (op != o.op || bool(collator) != bool(o.collator))
        return false;
    if (collator && !collator->equals(*o.collator))
        return false;
    return lhs->equals(*o.lhs) && rhs->equals(*o.rhs);
}

}  // namespace vdr::style
