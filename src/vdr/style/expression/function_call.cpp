/*
 * Turns a call of a builtin into an expression node and evaluates it. Parsing reads the arguments
 * against the types of each overload that takes their count, then overload resolution checks them
 * and builds the node. Construction prepares quick routes from the arguments: a filter test on the
 * feature, a number program, or text appended to the caller's buffer. Evaluation tries these
 * before the signature's general routine. When a program or text route gives nothing, the call
 * runs again through outcomes, so that the reason for the failure is reported.
 */
#include <vdr/style/expression/function_call.hpp>

#include <vdr/style/expression/filter_shortcut.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/number_program.hpp>
#include <vdr/style/expression/operand.hpp>
#include <vdr/style/expression/operator_table.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/text_conversions.hpp>
#include <vdr/util/tile_data.hpp>

namespace vdr::style {

using conversion::ConvertibleValue;

namespace {

// A filter of the geometry type over constants. Its own node, so that its
// test is the whole of its evaluation (no registers saved for the general
// path) while every other call keeps its one node call.
class GeometryTypeFilterCall final : public FunctionCallExpression {
public:
    // The shortcut must be one for which testsType() holds. Otherwise the base constructor leaves
    // typeBits at 0 and typePasses rejects every type.
    GeometryTypeFilterCall(const FunctionSignature& signature, ExpressionList arguments,
                           std::unique_ptr<const FilterShortcut> shortcut)
        : FunctionCallExpression(signature, std::move(arguments), std::move(shortcut)) {}

    EvaluationOutcome evaluate(const EvaluationContext& context) const override {
        if (const TileDataFeature* feature = context.feature)
            return typePasses(*feature);
        // Without a feature the base skips its shortcut as well and runs the signature's routine.
        return FunctionCallExpression::evaluate(context);
    }
    bool evaluateBool(const EvaluationContext& context, bool& result) const override {
        if (const TileDataFeature* feature = context.feature) {
            result = typePasses(*feature);
            return true;
        }
        return FunctionCallExpression::evaluateBool(context, result);
    }
};

// What a quick read could not give, evaluated again only through outcomes.
[[gnu::noinline]] EvaluationOutcome applyThroughOutcomes(const FunctionSignature& signature,
                                                         const EvaluationContext& context,
                                                         const CallArguments& arguments) {
    // The lambda must hand on the marked context and not the outer one, because the mark is what
    // makes nested calls decline their quick reads and return full outcomes.
    return withOutcomesOnly(context,
                            [&](const EvaluationContext& marked) { return signature.apply(marked, arguments); });
}

// Entry i is made from argument i, which keeps the two lists in CallArguments in step.
std::vector<NumberOperand> numberOperandsOf(const ExpressionList& arguments) {
    std::vector<NumberOperand> result;
    result.reserve(arguments.size());
    for (const auto& argument : arguments)
        result.emplace_back(*argument);
    return result;
}

}  // namespace

FunctionCallExpression::FunctionCallExpression(const FunctionSignature& signature_, ExpressionList arguments_)
    : FunctionCallExpression(signature_, std::move(arguments_), nullptr) {}

// The order of the members matters. Dependencies are read from the parameter before it is moved
// away; numbers, readsKey and shortcut then read the member it was moved into. The program is made
// last because it is given this node and may look at what was set before it.
FunctionCallExpression::FunctionCallExpression(const FunctionSignature& signature_, ExpressionList arguments_,
                                               std::unique_ptr<const FilterShortcut> shortcut_)
    : Expression(ExpressionKind::FunctionCall, signature_.result, signature_.dependencies | dependenciesOf(arguments_)),
      signature(signature_),
      arguments(std::move(arguments_)),
      numbers(numberOperandsOf(arguments)),
      readsKey(propertyKey()),
      shortcut(shortcut_ ? std::move(shortcut_) : FilterShortcut::make(signature.name, arguments)),
      textCall(textCallOf(signature.name)),
      program(NumberProgram::make(*this)) {
    // As an example, a mask of binary 1010 passes types 1 and 3: for type 3, (10 >> 3) & 1 is 1,
    // while for type 2, (10 >> 2) & 1 is 0.
    if (shortcut && shortcut->testsType())
        typeBits = shortcut->typesPassing();
}

// Defined here because the header only declares FilterShortcut and NumberProgram, and a unique_ptr
// needs the complete type to destroy its object.
FunctionCallExpression::~FunctionCallExpression() = default;

// Runs once in the constructor, so evaluation switches on an enum and compares no names.
FunctionCallExpression::TextCall FunctionCallExpression::textCallOf(const std::string& name) {
    if (name == "concat")
        return FunctionCallExpression::TextCall::Concat;
    if (name == "upcase")
        return FunctionCallExpression::TextCall::Upcase;
    if (name == "downcase")
        return FunctionCallExpression::TextCall::Downcase;
    return FunctionCallExpression::TextCall::None;
}

EvaluationOutcome FunctionCallExpression::evaluate(const EvaluationContext& context) const {
    // Without a feature the general path gives the builtin's own answer.
    if (shortcut && context.feature)
        return shortcut->test(*context.feature);
    if (program) {
        // Left unset, so it may be read only after run returns true.
        double number;
        if (program->run(context, number))
            return EvaluationOutcome(number);
    } else if (textCall != TextCall::None) {
        std::string text;
        // A failed append can leave part of the text behind; it is dropped with this local string.
        if (appendText(context, text))
            return EvaluationOutcome(std::move(text));
    } else {
        // This outcome already carries its own error, so the general route needs no second run.
        return signature.apply(context, {arguments, numbers});
    }
    // Reached only when the program or the text route returned false. The call starts over from
    // its arguments.
    return applyThroughOutcomes(signature, context, {arguments, numbers});
}

// Appends to what the caller already has, so nested calls build one string without temporaries.
// After false, the buffer may hold the text of the arguments that came before the failing one, and
// the caller must discard it.
bool FunctionCallExpression::appendText(const EvaluationContext& context, std::string& text) const {
    if (context.throughOutcomes)
        return false;
    switch (textCall) {
        case TextCall::None:
            break;
        case TextCall::Concat:
            for (const auto& argument : arguments) {
                if (!argument->appendText(context, text))
                    return false;
            }
            return true;
        case TextCall::Upcase:
        case TextCall::Downcase: {
            // The argument's text is mapped where it was appended.
            const std::size_t start = text.size();
            // With "No " already in the buffer, start is 3; an argument "main" makes it "No main",
            // and upcase then changes only the part from 3 on, giving "No MAIN".
            if (!arguments.front()->appendText(context, text))
                return false;
            const bool upper = textCall == TextCall::Upcase;
            // False from the ASCII pass means the part needs the full mapping below.
            if (upper ? util::toUpperAsciiInPlace(text, start) : util::toLowerAsciiInPlace(text, start))
                return true;
            const std::string_view part = std::string_view(text).substr(start);
            // The mapped text may differ in length, so it is built as a string of its own. This
            // must happen before the resize, since part is a view into the same buffer.
            std::string mapped = upper ? util::toUpper(part) : util::toLower(part);
            text.resize(start);
            text += mapped;
            return true;
        }
    }
    return Expression::appendText(context, text);
}

// False covers both an error and a result that is no number. The caller has to evaluate the call
// to learn which.
bool FunctionCallExpression::applyNumber(const EvaluationContext& context, double& result) const {
    if (context.throughOutcomes)
        return false;
    // A leaf that gives no number fails the routine's call the same way:
    // evaluating tells why.
    if (program)
        return program->run(context, result);
    return signature.applyNumber(context, {arguments, numbers}, result);
}

bool FunctionCallExpression::evaluateBool(const EvaluationContext& context, bool& result) const {
    if (context.throughOutcomes)
        return false;
    if (shortcut && context.feature) {
        // The return value says whether there is an answer, not what it is: a feature the filter
        // rejects gives result false and returns true.
        result = shortcut->test(*context.feature);
        return true;
    }
    return signature.applyBool(context, {arguments, numbers}, result);
}

bool FunctionCallExpression::evaluateNumber(const EvaluationContext& context, double& result) const {
    if (context.throughOutcomes)
        return false;
    // A property read must branch off here, since applyNumber would go through the routine and
    // build a value first.
    if (!readsKey)
        return applyNumber(context, result);
    // As "get" converts the property, for numbers only.
    if (!context.feature)
        return false;
    const FeatureValue* value = context.feature->findValue(*readsKey);
    // A missing property and a value that does not convert both give false, which sends the caller
    // to evaluate for the error.
    return value && propertyNumber(*value, result);
}

void FunctionCallExpression::visitChildren(const std::function<void(const Expression&)>& visitor) const {
    visitList(arguments, visitor);
}

bool FunctionCallExpression::equals(const Expression& other) const {
    if (other.kind != ExpressionKind::FunctionCall)
        return false;
    // The kind must be tested first because the cast checks nothing. The geometry filter node
    // shares this kind, so it compares like any other call.
    const auto& rhs = static_cast<const FunctionCallExpression&>(other);
    // Overloads share a name, so result and parameters are needed to tell them apart. The
    // shortcut, program and operands all derive from what is compared here.
    return signature.name == rhs.signature.name && signature.result == rhs.signature.result &&
           signature.parameters == rhs.signature.parameters && listsEqual(arguments, rhs.arguments);
}

std::optional<std::size_t> FunctionCallExpression::getParameterCount() const {
    if (const auto* fixed = signature.parameters.getIf<std::vector<ExpressionType>>())
        return fixed->size();
    return std::nullopt;
}

namespace {

const FunctionSignature& definitionOf(const BuiltinFunctionEntry* entry) {
    return entry->definition();
}

// The parameter type of argument i (0-based), or nothing past a fixed list.
std::optional<ExpressionType> parameterType(const FunctionSignature& signature, std::size_t i) {
    return signature.parameters.match(
        [](const VarargsType& varargs) -> std::optional<ExpressionType> { return varargs.type; },
        [&](const std::vector<ExpressionType>& fixed) -> std::optional<ExpressionType> {
            if (i < fixed.size())
                return fixed[i];
            return std::nullopt;
        });
}

// A variadic signature takes any count, zero included.
bool acceptsCount(const FunctionSignature& signature, std::size_t count) {
    const auto* fixed = signature.parameters.getIf<std::vector<ExpressionType>>();
    return !fixed || fixed->size() == count;
}

// A parser of the call's own key with a list of its own, so that an overload
// that does not fit leaves no trace on the errors of its siblings.
ExpressionParser scratchParser(const ExpressionParser& parser) {
    return parser.scratch();
}

// Copies the errors behind those the target already has, in their order.
void appendErrors(ExpressionParser& target, const ExpressionParser& source) {
    auto& errors = *target.sharedErrors();
    const auto& add = source.getErrors();
    errors.insert(errors.end(), add.begin(), add.end());
}

}  // namespace

std::unique_ptr<Expression> FunctionCallExpression::parse(std::string_view name, const ConvertibleValue& value,
                                                          ExpressionParser& parser) {
    const BuiltinOverloads overloads = findBuiltinFunction(name);
    if (overloads.first == overloads.second)
        return parseUnknownExpression(name, parser);

    // The array holds the operator name at index 0, so it must have at least one member; an empty
    // one would wrap the unsigned count. A call such as ["upcase", "a"] has length 2 and count 1.
    const std::size_t count = value.arrayLength() - 1;
    for (const auto* entry = overloads.first; entry != overloads.second; ++entry) {
        const FunctionSignature& signature = definitionOf(entry);
        if (!acceptsCount(signature, count))
            continue;

        // Arguments are parsed afresh for each overload, because the expected type passed down can
        // change how an argument is read.
        ExpressionParser attempt = scratchParser(parser);
        ExpressionList arguments;
        bool parsed = true;
        for (std::size_t i = 1; i <= count; ++i) {
            // Argument i sits at array index i but has parameter i - 1, as the name takes index 0.
            auto argument = attempt.parseArgument(value.arrayMember(static_cast<std::uint32_t>(i)), i,
                                                  parameterType(signature, i - 1));
            if (!argument) {
                parsed = false;
                break;
            }
            arguments.push_back(std::move(argument));
        }
        if (!parsed)
            continue;
        // Resolution goes through all overloads of the name and not just this entry, so the call
        // may be built from an earlier one that also accepts these arguments. Its errors go to the
        // attempt and disappear with it.
        if (auto call = resolveFunctionOverload(overloads, arguments, attempt))
            return call;
    }

    // No overload fits: report the argument's own errors, or a summary of the signatures.
    ExpressionParser untyped = scratchParser(parser);
    ExpressionList arguments;
    for (std::size_t i = 1; i <= count; ++i) {
        // No expected type is given, so a failure here is the argument's own and does not come
        // from a mismatch with an overload.
        auto argument = untyped.parseArgument(value.arrayMember(static_cast<std::uint32_t>(i)), i);
        if (!argument) {
            appendErrors(parser, untyped);
            return nullptr;
        }
        arguments.push_back(std::move(argument));
    }
    // Each argument parsed by itself, so what remains to report is how their types differ from the
    // signatures.
    parser.addError(describeExpectedTypes(overloads, arguments));
    return nullptr;
}

std::unique_ptr<Expression> FunctionCallExpression::create(std::string_view name, ExpressionList arguments,
                                                           ExpressionParser& parser) {
    return resolveFunctionOverload(findBuiltinFunction(name), arguments, parser);
}

// Takes the first entry whose count and types both match. The arguments are moved from only on
// success; after null they are intact, and the messages still read their types.
std::unique_ptr<Expression> resolveFunctionOverload(BuiltinOverloads overloads, ExpressionList& arguments,
                                                    ExpressionParser& parser) {
    ExpressionParser signatureParser(parser.getKey(), std::make_shared<ExpressionParseErrors>(), std::nullopt, nullptr);
    for (const auto* entry = overloads.first; entry != overloads.second; ++entry) {
        const FunctionSignature& signature = definitionOf(entry);
        // Keeps only the errors of the entry being tried, so an empty list below means that this
        // one fits.
        signatureParser.clearErrors();
        if (const auto* fixed = signature.parameters.getIf<std::vector<ExpressionType>>()) {
            if (fixed->size() != arguments.size()) {
                signatureParser.addError("Expected " + std::to_string(fixed->size()) + " arguments, but found " +
                                         std::to_string(arguments.size()) + " instead.");
                continue;
            }
        }
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            // The count was checked above for a fixed list and a variadic one has a type for any
            // index, so the optional is never empty here. The loop goes on after a mismatch, so
            // that all wrong arguments are reported.
            if (auto message = checkTypeMatch(*parameterType(signature, i), arguments[i]->type)) {
                signatureParser.addError(std::move(*message), i + 1);
            }
        }
        if (signatureParser.getErrors().empty()) {
            // Made before the arguments are moved, because it decides which node class is built;
            // the node then takes it over.
            auto shortcut = FilterShortcut::make(signature.name, arguments);
            if (shortcut && shortcut->testsType())
                return std::make_unique<GeometryTypeFilterCall>(signature, std::move(arguments), std::move(shortcut));
            return std::make_unique<FunctionCallExpression>(signature, std::move(arguments), std::move(shortcut));
        }
    }
    // With a single overload the collected errors describe it exactly. With several they would
    // belong to the last one tried, so a summary of the signatures is given instead.
    if (overloads.second - overloads.first == 1) {
        appendErrors(parser, signatureParser);
    } else {
        parser.addError(describeExpectedTypes(overloads, arguments));
    }
    return nullptr;
}

// For overloads (string) and (number, number) called with one boolean, only the first takes one
// argument, so the message names (string) and found (boolean).
std::string describeExpectedTypes(BuiltinOverloads overloads, const ExpressionList& arguments) {
    std::string matching;
    std::string others;
    for (const auto* entry = overloads.first; entry != overloads.second; ++entry) {
        const FunctionSignature& signature = definitionOf(entry);
        std::string text = "(";
        signature.parameters.match([&](const VarargsType& varargs) { text += toString(varargs.type); },
                                   [&](const std::vector<ExpressionType>& fixed) {
                                       for (std::size_t i = 0; i < fixed.size(); ++i) {
                                           if (i)
                                               text += ", ";
                                           text += toString(fixed[i]);
                                       }
                                   });
        text += ")";
        std::string& list = acceptsCount(signature, arguments.size()) ? matching : others;
        if (!list.empty())
            list += " | ";
        list += text;
    }
    std::string found;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i)
            found += ", ";
        found += toString(arguments[i]->type);
    }
    // When no overload takes this count, the list of the others holds every signature and is shown
    // instead.
    return "Expected arguments of type " + (matching.empty() ? others : matching) + ", but found (" + found +
           ") instead.";
}

const std::string* FunctionCallExpression::propertyKey() const {
    // The other "get" reads an object argument: two arguments.
    if (signature.name != "get" || arguments.size() != 1 || arguments[0]->kind != ExpressionKind::Literal)
        return nullptr;
    // Points into the literal, which the call's arguments keep alive for as long as readsKey is
    // used. A literal that is not a string gives null, and the call then takes the general route.
    return static_cast<const LiteralExpression&>(*arguments[0]).getValue().getIf<std::string>();
}

}  // namespace vdr::style
