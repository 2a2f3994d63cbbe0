/*
 * Parses, evaluates, compares and serializes the "number-format" expression, which turns a number
 * into text under up to four optional settings. Parsing checks the array's shape and builds one
 * child expression for the number and one for each setting present; a setting left out stays a
 * null pointer. Evaluation puts a default in place of a null setting, while the other methods skip
 * it. The first child that fails to evaluate ends the evaluation, and its outcome is returned
 * unchanged.
 */
#include <vdr/style/expression/number_format.hpp>

#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/number_format.hpp>
#include <vdr/util/string.hpp>

#include <cmath>

namespace vdr::style {

using conversion::ConvertibleValue;

namespace {

// One setting of the options object: its key, the type its value is parsed as, and the error added
// when that parse fails.
struct Option {
    const char* key;
    ExpressionType type;
    const char* failure;
};

// The order is shared: parse fills slot i from entry i and passes the slots to the constructor as
// locale, currency, minimum and maximum digits, and serialize pairs entry i with the same
// sequence. Moving an entry here alone would write a currency under the locale's key.
const Option kOptions[] = {
    {"locale", type::String, "Number-format locale parsing failed."},
    {"currency", type::String, "Number-format currency parsing failed."},
    {"min-fraction-digits", type::Number, "Number-format min-fraction-digits parsing failed."},
    {"max-fraction-digits", type::Number, "Number-format max-fraction-digits parsing failed."},
};

// Turns an evaluated number into a digit count: NaN, zero and negative numbers give 0, and a
// fraction is cut off, so 2.9 gives 2 and -1 gives 0.
std::uint32_t digits(double value) {
    if (std::isnan(value) || value <= 0)
        return 0;
    // Converting a double that the integer type cannot hold is undefined behaviour, so large
    // values, infinity among them, are capped before the cast.
    if (value >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(value);
}

// Two settings are equal when both are absent or when both are present with equal expressions; a
// setting given on one side only makes the nodes differ.
bool optionalEqual(const std::unique_ptr<Expression>& a, const std::unique_ptr<Expression>& b) {
    if (bool(a) != bool(b))
        return false;
    return !a || a->equals(*b);
}

}  // namespace

NumberFormatExpression::NumberFormatExpression(std::unique_ptr<Expression> number_, std::unique_ptr<Expression> locale_,
                                               std::unique_ptr<Expression> currency_,
                                               std::unique_ptr<Expression> minFractionDigits_,
                                               std::unique_ptr<Expression> maxFractionDigits_)
    : Expression(ExpressionKind::NumberFormat, type::String,
                 [&] {
                     // The base class is initialized before the members, so the parameters still
                     // own their expressions here; the moves below come later. The node depends on
                     // everything its children depend on, and the number must not be null.
                     std::uint32_t bits = number_->dependencies;
                     for (const auto* e :
                          {locale_.get(), currency_.get(), minFractionDigits_.get(), maxFractionDigits_.get()}) {
                         if (e)
                             bits |= e->dependencies;
                     }
                     return bits;
                 }()),
      number(std::move(number_)),
      locale(std::move(locale_)),
      currency(std::move(currency_)),
      minFractionDigits(std::move(minFractionDigits_)),
      maxFractionDigits(std::move(maxFractionDigits_)) {}

std::unique_ptr<Expression> NumberFormatExpression::parse(const ConvertibleValue& value, ExpressionParser& parser) {
    const std::uint32_t length = value.arrayLength();
    // The length counts the operator name, so ["number-format", 5] has length 2 and is reported as
    // one argument. The options object is required even when it sets nothing.
    if (length != 3) {
        parser.addError("Expected two arguments, but found " + util::toString(length - 1) + " instead.");
        return nullptr;
    }
    auto number = parser.parseArgument(value.arrayMember(1), 1, type::Number);
    if (!number) {
        parser.addError("Failed to parse the number.");
        return nullptr;
    }
    // evaluate reads the result with getDouble without testing its kind, so a node of another
    // static type is refused here.
    if (!number->type.is(ExpressionType::Kind::Number)) {
        parser.addError("Expected argument of type number, but found " + toString(number->type) + " instead.");
        return nullptr;
    }
    const ConvertibleValue options = value.arrayMember(2);
    if (!options.isObject()) {
        parser.addError("Number-format options argument must be an object.");
        return nullptr;
    }
    std::unique_ptr<Expression> parsed[4];
    for (std::size_t i = 0; i < 4; ++i) {
        // A missing key leaves its slot null, but a key whose value does not parse fails the whole
        // expression. Keys outside the table are not looked at, so they raise no error.
        if (auto member = options.objectMember(kOptions[i].key)) {
            parsed[i] = parser.parseArgument(*member, 1, kOptions[i].type);
            if (!parsed[i]) {
                parser.addError(kOptions[i].failure);
                return nullptr;
            }
        }
    }
    return std::make_unique<NumberFormatExpression>(std::move(number), std::move(parsed[0]), std::move(parsed[1]),
                                                    std::move(parsed[2]), std::move(parsed[3]));
}

// Children are evaluated in a fixed order, number first, which decides whose failure is returned
// when several would fail.
EvaluationOutcome NumberFormatExpression::evaluate(const EvaluationContext& context) const {
    EvaluationOutcome n = number->evaluate(context);
    if (!n)
        return n;
    std::string localeText, currencyText;
    // These hold when the digit settings are absent: with a minimum of 2 and no maximum, the
    // formatter receives 2 and 3.
    std::uint32_t minDigits = 0, maxDigits = 3;
    if (locale) {
        EvaluationOutcome v = locale->evaluate(context);
        if (!v)
            return v;
        localeText = toString(v.value());
    }
    if (currency) {
        EvaluationOutcome v = currency->evaluate(context);
        if (!v)
            return v;
        currencyText = toString(v.value());
    }
    if (minFractionDigits) {
        EvaluationOutcome v = minFractionDigits->evaluate(context);
        if (!v)
            return v;
        minDigits = digits(v.value().getDouble());
    }
    if (maxFractionDigits) {
        EvaluationOutcome v = maxFractionDigits->evaluate(context);
        if (!v)
            return v;
        maxDigits = digits(v.value().getDouble());
    }
    return ExpressionValue(formatNumber(n.value().getDouble(), localeText, currencyText, minDigits, maxDigits));
}

// The visitor takes a reference, so absent settings have to be skipped rather than passed on as
// null.
void NumberFormatExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitor(*number);
    for (const auto* e : {locale.get(), currency.get(), minFractionDigits.get(), maxFractionDigits.get()}) {
        if (e)
            visitor(*e);
    }
}

bool NumberFormatExpression::equals(const Expression& other) const {
    // The kind has to match before the cast below, which does no check of its own.
    if (other.kind != ExpressionKind::NumberFormat)
        return false;
    const auto& o = static_cast<const NumberFormatExpression&>(other);
    return optionalEqual(locale, o.locale) && optionalEqual(currency, o.currency) &&
           optionalEqual(minFractionDigits, o.minFractionDigits) &&
           optionalEqual(maxFractionDigits, o.maxFractionDigits) && number->equals(*o.number);
}

// Writes the form that parse accepts: the options object is always the third element, empty if no
// setting is present, and holds just the keys that were given.
FeatureValue NumberFormatExpression::serialize() const {
    PropertyMap options;
    const Expression* present[] = {locale.get(), currency.get(), minFractionDigits.get(), maxFractionDigits.get()};
    for (std::size_t i = 0; i < 4; ++i) {
        if (present[i])
            options.emplace(kOptions[i].key, present[i]->serialize());
    }
    return FeatureValueArray{FeatureValue("number-format"), number->serialize(), FeatureValue(std::move(options))};
}

}  // namespace vdr::style
