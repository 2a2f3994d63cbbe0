/*
 * Adapts a lambda over native types such as double, bool or std::string to the FunctionSignature
 * interface, deriving parameter and result types from the lambda's own shape. A call enters
 * through apply, applyNumber or applyBool, which gather the arguments, literals in place and
 * others by evaluation, hand them to the routine and translate its Result. Calls whose arguments
 * are all numbers first try plain double reads; when one gives nothing, run evaluates again
 * through outcomes to obtain the message, while applyNumber just reports false. Evaluated
 * arguments live in locals of the call, so references the routine receives must not outlive it.
 */
#pragma once

// Typed signatures: a plain routine over native argument forms. Only the
// builtin tables include this.
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/operand.hpp>

#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vdr::style::detail {

// The native result of a routine: a value, or the message of a failure.
template <typename T>
class Result {
public:
    // Implicit, like the two constructors below, so that a routine can return a bare value or an
    // EvaluationFailure and have either become its Result.
    Result(T&& value) : value_(std::move(value)) {}
    Result(const T& value) : value_(value) {}
    // Leaves value_ empty, which alone marks the result as failed; a failure with an empty message
    // is still a failure.
    Result(EvaluationFailure failure) : failure_(std::move(failure.message)) {}
    bool ok() const { return value_.has_value(); }
    // Requires ok(): dereferencing an empty optional is undefined.
    T& value() { return *value_; }
    std::string& message() { return failure_; }

private:
    std::optional<T> value_;
    std::string failure_;
};

// The result type of "error": no value ever has it.
struct ErrorValue {};

// Left undefined, so a routine using a type without a specialization does not compile. A parameter
// needs from and a result needs to: Collator, which has no to, can be a parameter but not a
// result, and std::array<double, 4> the other way round.
template <typename T>
struct NativeType;
template <>
struct NativeType<double> {
    static ExpressionType type() { return type::Number; }
    static double from(const ExpressionValue& v) { return v.getDouble(); }
    static ExpressionValue to(double v) { return v; }
};
template <>
struct NativeType<bool> {
    static ExpressionType type() { return type::Boolean; }
    static bool from(const ExpressionValue& v) { return v.getBool(); }
    static ExpressionValue to(bool v) { return v; }
};
template <>
struct NativeType<std::string> {
    static ExpressionType type() { return type::String; }
    // Returns a reference into the value instead of copying the text, so the value must stay alive
    // while the routine uses it.
    static const std::string& from(const ExpressionValue& v) { return v.getString(); }
    static ExpressionValue to(std::string v) { return v; }
};
template <>
struct NativeType<Color> {
    static ExpressionType type() { return type::Color; }
    static const Color& from(const ExpressionValue& v) { return v.getColor(); }
    static ExpressionValue to(const Color& v) { return v; }
};
template <>
struct NativeType<Collator> {
    static ExpressionType type() { return type::Collator; }
    static const Collator& from(const ExpressionValue& v) { return v.get<Collator>(); }
};
template <>
struct NativeType<ExpressionValueObject> {
    static ExpressionType type() { return type::Object; }
    static const ExpressionValueObject& from(const ExpressionValue& v) { return v.getObject(); }
    static ExpressionValue to(ExpressionValueObject v) { return ExpressionValue(std::move(v)); }
};
template <>
struct NativeType<ExpressionValue> {
    static ExpressionType type() { return type::Value; }
    static const ExpressionValue& from(const ExpressionValue& v) { return v; }
    // Passes the routine's own result through, so the outcome is built from it without a further
    // value in between.
    static ExpressionValue&& to(ExpressionValue&& v) { return std::move(v); }
};
template <>
struct NativeType<std::array<double, 4>> {
    static ExpressionType type() { return type::Array(type::Number, 4); }
    static ExpressionValue to(const std::array<double, 4>& v) { return ExpressionValueArray(v.begin(), v.end()); }
};
template <>
struct NativeType<ErrorValue> {
    static ExpressionType type() { return type::Error; }
    // Needed for apply to compile when R is ErrorValue; a routine that returns just failures does
    // not get here.
    static ExpressionValue to(ErrorValue) { return NullValue(); }
};

// Strips const and references, so a parameter declared const std::string& finds the same
// specialization as std::string.
template <typename T>
using Native = NativeType<std::remove_cvref_t<T>>;

// The arguments of a variadic call, read in place: constants from their
// literals, the others from the values evaluated for this call.
template <typename T>
class Varargs {
public:
    // Walks two sequences at different speeds: argument_ steps over each argument, evaluated_ over
    // the computed ones alone. For the arguments "a", x, "b", y with x and y computed, evaluated
    // holds {&x, &y}, and the reads are literal "a", evaluated[0], literal "b", evaluated[1].
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::remove_cvref_t<decltype(Native<T>::from(std::declval<const ExpressionValue&>()))>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = decltype(Native<T>::from(std::declval<const ExpressionValue&>()));

        iterator() = default;
        iterator(const std::unique_ptr<Expression>* argument, const ExpressionValue* const* evaluated)
            : argument_(argument), evaluated_(evaluated) {}

        reference operator*() const {
            const Expression& e = **argument_;
            return Native<T>::from(
                e.kind == ExpressionKind::Literal ? static_cast<const LiteralExpression&>(e).getValue() : **evaluated_);
        }
        iterator& operator++() {
            // Has to look at the argument being left, so it comes before argument_ moves; the
            // other order would pair computed arguments with the wrong values.
            if ((*argument_)->kind != ExpressionKind::Literal)
                ++evaluated_;
            ++argument_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        // Compares the argument position alone, because end() carries a null evaluated_ that no
        // walked iterator needs to match.
        bool operator==(const iterator& other) const { return argument_ == other.argument_; }

    private:
        const std::unique_ptr<Expression>* argument_ = nullptr;
        const ExpressionValue* const* evaluated_ = nullptr;
    };

    Varargs(const ExpressionList& arguments, const ExpressionValue* const* evaluated)
        : arguments_(arguments), evaluated_(evaluated) {}

    iterator begin() const { return iterator(arguments_.data(), evaluated_); }
    // The null is not read: dereferencing or advancing the end iterator is not allowed.
    iterator end() const { return iterator(arguments_.data() + arguments_.size(), nullptr); }
    std::size_t size() const { return arguments_.size(); }

private:
    // Neither this list nor the array of pointers is owned; both must outlive the Varargs and its
    // iterators.
    const ExpressionList& arguments_;
    const ExpressionValue* const* evaluated_;
};

// Number arguments come evaluated into plain doubles, literals included.
template <>
class Varargs<double> {
public:
    // Borrows the caller's buffer, whose first count entries must already be filled.
    Varargs(const double* numbers, std::size_t count) : numbers_(numbers), count_(count) {}

    const double* begin() const { return numbers_; }
    const double* end() const { return numbers_ + count_; }
    std::size_t size() const { return count_; }

private:
    const double* numbers_;
    std::size_t count_;
};

// Room for the outcomes of up to N arguments, each constructed only when an
// argument is evaluated into it: clearing a whole frame per call costs more
// than the call.
template <std::size_t N>
class OutcomeSlots {
public:
    // User-provided rather than defaulted, so that even value-initialization does not zero the
    // storage first.
    OutcomeSlots() {}
    // A copy would duplicate the raw bytes of live outcomes, and both objects would then destroy
    // them.
    OutcomeSlots(const OutcomeSlots&) = delete;
    OutcomeSlots& operator=(const OutcomeSlots&) = delete;
    ~OutcomeSlots() {
        // Slots past used_ hold raw bytes without an object, so destroying them would be
        // undefined.
        for (std::size_t i = 0; i < used_; ++i)
            std::destroy_at(slot(i));
    }

    // The caller must add at most N outcomes, as no bound is checked. The returned reference stays
    // valid until the slots are destroyed, since the storage never moves; callers keep pointers
    // into it.
    EvaluationOutcome& add(EvaluationOutcome&& outcome) {
        EvaluationOutcome* placed = std::construct_at(slot(used_), std::move(outcome));
        // Counted after construction, so that a constructor that throws leaves no slot for the
        // destructor to destroy by mistake.
        ++used_;
        return *placed;
    }

private:
    EvaluationOutcome* slot(std::size_t i) {
        return std::launder(reinterpret_cast<EvaluationOutcome*>(storage_ + i * sizeof(EvaluationOutcome)));
    }

    // An array of size zero is not allowed, so a call without arguments still gets room for one
    // outcome.
    alignas(EvaluationOutcome) unsigned char storage_[(N ? N : 1) * sizeof(EvaluationOutcome)];
    std::size_t used_ = 0;
};

// Tells a Varargs parameter from an ordinary one and exposes its element type as Item.
template <typename T>
struct IsVarargs : std::false_type {};
template <typename T>
struct IsVarargs<Varargs<T>> : std::true_type {
    using Item = T;
};

template <typename... Params>
constexpr bool readsContext() {
    // The empty case needs its own branch, since asking an empty tuple for element 0 would not
    // compile.
    if constexpr (sizeof...(Params) == 0) {
        return false;
    } else {
        return std::is_same_v<std::remove_cvref_t<std::tuple_element_t<0, std::tuple<Params...>>>, EvaluationContext>;
    }
}

// The failure of an argument that gave no plain value of its kind: evaluated
// again for its message. A value of another kind breaks the parsed types and
// throws, as reading it through the outcome would.
template <typename T>
bool readThroughOutcome(const EvaluationContext& context, const Expression& argument, T& value,
                        EvaluationFailure& failure) {
    // Exactly one of value and failure is set. Should this evaluation yield a value after all, the
    // call simply continues with it.
    EvaluationOutcome outcome = evaluateThroughOutcomes(argument, context);
    if (!outcome) {
        failure = std::move(outcome.get<EvaluationFailure>());
        return false;
    }
    value = outcome.value().template get<T>();
    return true;
}

// Reads a number argument without an outcome in between. False after a
// failure, which is then in `failure`.
inline bool readNumber(const EvaluationContext& context, const NumberOperand& argument, double& number,
                       EvaluationFailure& failure) {
    // The second evaluation runs just when the quick read returned false, so a successful argument
    // is evaluated once.
    return argument.read(context, number) || readThroughOutcome(context, argument.expression(), number, failure);
}

// The same for a boolean argument.
inline bool readBool(const EvaluationContext& context, const Expression& argument, bool& flag,
                     EvaluationFailure& failure) {
    // A literal's flag is taken from its stored value, without evaluating anything.
    if (argument.kind == ExpressionKind::Literal) {
        flag = static_cast<const LiteralExpression&>(argument).getValue().getBool();
        return true;
    }
    return argument.evaluateBool(context, flag) || readThroughOutcome(context, argument, flag, failure);
}

// The unary plus turns a lambda without captures into a function pointer, whose type the
// specialization below takes apart into R and Params. A lambda with captures has no such
// conversion and is rejected at compile time.
template <typename Routine, typename Shape = decltype(+std::declval<Routine>())>
class TypedSignature;

// One class per routine (a lambda without captures), which it calls directly
// so that the compiler can inline it; the routine's shape decides whether the context is passed first
// and whether the arguments come as one list.
template <typename Routine, typename R, typename... Params>
class TypedSignature<Routine, Result<R> (*)(Params...)> final : public FunctionSignature {
public:
    TypedSignature(const char* name, std::uint32_t dependencies)
        : FunctionSignature(Native<R>::type(), parametersOf(), name, dependencies) {}

    EvaluationOutcome apply(const EvaluationContext& context, const CallArguments& arguments) const override {
        Result<R> result = run(context, arguments);
        // The failure must be handled before value() is read in any of the branches below.
        if (!result.ok())
            return EvaluationFailure{std::move(result.message())};
        if constexpr (std::is_same_v<R, double> || std::is_same_v<R, bool>) {
            // Built in place: no value to move through.
            return EvaluationOutcome(result.value());
        } else if constexpr (std::is_same_v<R, std::string>) {
            // The text moves once, straight into the outcome's value.
            return EvaluationOutcome(std::move(result.value()));
        } else {
            return Native<R>::to(std::move(result.value()));
        }
    }

    // False means that no number came out and carries no message; a caller that wants the message
    // has to ask for an outcome. Results of other types are left to the base class.
    bool applyNumber(const EvaluationContext& context, const CallArguments& arguments, double& number) const override {
        if constexpr (std::is_same_v<R, double>) {
            if constexpr (onlyNumbers()) {
                // An argument that gives no number fails the call, which
                // evaluating it tells; reading it again through outcomes here
                // would cost twice per level of a nested tree.
                return runPlainNumbers(context, arguments, number);
            } else {
                // With mixed argument kinds the general path is used, and the message it may have
                // obtained is dropped here.
                Result<double> result = run(context, arguments);
                if (!result.ok())
                    return false;
                number = result.value();
                return true;
            }
        } else {
            return FunctionSignature::applyNumber(context, arguments, number);
        }
    }

    bool applyBool(const EvaluationContext& context, const CallArguments& arguments, bool& flag) const override {
        if constexpr (std::is_same_v<R, bool>) {
            // Boolean results take run for any mix of arguments; its message is dropped because
            // false tells just that there is no flag.
            Result<bool> result = run(context, arguments);
            if (!result.ok())
                return false;
            flag = result.value();
            return true;
        } else {
            return FunctionSignature::applyBool(context, arguments, flag);
        }
    }

private:
    static constexpr bool withContext = readsContext<Params...>();
    // Shifts tuple positions past the context. For a routine taking (const EvaluationContext&,
    // double, bool) the offset is 1 and count is 2, so parameter 0 is tuple element 1, the double.
    static constexpr std::size_t offset = withContext ? 1 : 0;
    using Args = std::tuple<std::remove_cvref_t<Params>...>;

    template <std::size_t... I>
    static std::vector<ExpressionType> fixedTypes(std::index_sequence<I...>) {
        return {Native<std::tuple_element_t<I + offset, Args>>::type()...};
    }

    static FunctionParameters parametersOf() {
        // Varargs works just as the sole parameter besides the context. Next to another parameter
        // it would reach Native<Varargs<T>>, which has no specialization, and fail to compile.
        if constexpr (count == 1) {
            using Only = std::tuple_element_t<offset, Args>;
            if constexpr (IsVarargs<Only>::value) {
                return VarargsType{Native<typename IsVarargs<Only>::Item>::type()};
            } else {
                return fixedTypes(std::make_index_sequence<count>());
            }
        } else {
            return fixedTypes(std::make_index_sequence<count>());
        }
    }

    // Leaves out the context; a Varargs parameter counts as one, however many arguments a call
    // brings.
    static constexpr std::size_t count = sizeof...(Params) - offset;

    static constexpr bool variadic() {
        // Checked in a separate if constexpr because with no parameters the tuple element at
        // offset does not exist.
        if constexpr (count == 1) {
            return IsVarargs<std::tuple_element_t<offset, Args>>::value;
        } else {
            return false;
        }
    }

    // Every argument a number, fixed or variadic.
    static constexpr bool onlyNumbers() {
        if constexpr (variadic()) {
            return std::is_same_v<typename IsVarargs<std::tuple_element_t<offset, Args>>::Item, double>;
        } else {
            return allNumbers(std::make_index_sequence<count>());
        }
    }

    template <std::size_t... I>
    static constexpr bool allNumbers(std::index_sequence<I...>) {
        // A fold of && over nothing is true, so without the count test a routine without arguments
        // would pass as taking only numbers.
        return count > 0 && (numberParameter<I>() && ...);
    }

    bool runPlainNumbers(const EvaluationContext& context, const CallArguments& arguments, double& number) const {
        const std::vector<NumberOperand>& operands = arguments.numbers;
        if constexpr (variadic()) {
            constexpr std::size_t inlineCount = 8;
            // Left uninitialized: an entry is written by its read before the routine sees it, and
            // the count passed along keeps the rest out of view.
            std::array<double, inlineCount> inlineNumbers;
            std::vector<double> spilled;
            double* numbers = inlineNumbers.data();
            // Eight numbers fit on the stack; a call with nine allocates the vector and points
            // numbers at it.
            if (operands.size() > inlineCount) {
                spilled.resize(operands.size());
                numbers = spilled.data();
            }
            for (std::size_t i = 0; i < operands.size(); ++i) {
                // Stops at the first argument without a number, so later ones are not evaluated.
                if (!operands[i].read(context, numbers[i]))
                    return false;
            }
            Result<R> result = callNumbers(context, numbers, operands.size());
            if (!result.ok())
                return false;
            number = result.value();
            return true;
        } else {
            return runPlainFixed(context, operands, number, std::make_index_sequence<count>());
        }
    }

    template <std::size_t... I>
    bool runPlainFixed(const EvaluationContext& context, const std::vector<NumberOperand>& operands, double& number,
                       std::index_sequence<I...>) const {
        std::array<double, count> numbers;
        // The fold reads from left to right and stops at the first operand that gives no number.
        if (!(operands[I].read(context, numbers[I]) && ...))
            return false;
        // Result has no default constructor, so the choice between the two calls is made inside a
        // lambda that is invoked at once.
        Result<R> result = [&] {
            if constexpr (withContext) {
                return Routine{}(context, numbers[I]...);
            } else {
                return Routine{}(numbers[I]...);
            }
        }();
        if (!result.ok())
            return false;
        number = result.value();
        return true;
    }

    template <std::size_t I>
    static constexpr bool numberParameter() {
        return std::is_same_v<std::tuple_element_t<I + offset, Args>, double>;
    }
    template <std::size_t I>
    static constexpr bool boolParameter() {
        return std::is_same_v<std::tuple_element_t<I + offset, Args>, bool>;
    }

    // Arguments are evaluated in order; numbers into plain doubles, the others
    // into slots that are only constructed when used, or read from their
    // literals. Nothing is allocated unless a variadic call has many arguments.
    Result<R> run(const EvaluationContext& context, const CallArguments& arguments) const {
        // Picks the reading strategy at compile time: number lists go into a double buffer, other
        // lists into outcomes reached by pointer, fixed parameters through runFixed.
        if constexpr (variadic()) {
            using Item = typename IsVarargs<std::tuple_element_t<offset, Args>>::Item;
            if constexpr (std::is_same_v<Item, double>) {
                return runNumbers(context, arguments);
            } else {
                return runValues(context, arguments.nodes);
            }
        } else {
            return runFixed(context, arguments, std::make_index_sequence<count>());
        }
    }

    Result<R> runNumbers(const EvaluationContext& context, const CallArguments& arguments) const {
        constexpr std::size_t inlineCount = 8;
        const std::vector<NumberOperand>& operands = arguments.numbers;
        // Same limit as in runPlainNumbers: the buffer lives here, in the caller of the overload
        // below, so it outlasts the routine's use of it.
        if (operands.size() > inlineCount) {
            std::vector<double> numbers(operands.size());
            return runNumbers(context, operands, numbers.data());
        }
        std::array<double, inlineCount> numbers;
        return runNumbers(context, operands, numbers.data());
    }

    Result<R> runNumbers(const EvaluationContext& context, const std::vector<NumberOperand>& operands,
                         double* numbers) const {
        // Plain numbers first; an argument that gives none sends the whole
        // call the general way, which evaluates (purely) again and keeps the
        // failure.
        std::size_t i = 0;
        while (i < operands.size() && operands[i].read(context, numbers[i]))
            ++i;
        // Reached with i at the size when all reads succeeded, and also for a call without
        // arguments, where the routine gets an empty list.
        if (i == operands.size())
            return callNumbers(context, numbers, operands.size());
        // Starts over from the first operand and overwrites what the quick loop had stored in
        // numbers.
        return runNumbersThroughOutcomes(context, operands, numbers);
    }

    Result<R> callNumbers(const EvaluationContext& context, const double* numbers, std::size_t count) const {
        const Varargs<double> list(numbers, count);
        if constexpr (withContext) {
            return Routine{}(context, list);
        } else {
            return Routine{}(list);
        }
    }

    // Out of line: the quick reads above stay small.
    [[gnu::noinline]] Result<R> runNumbersThroughOutcomes(const EvaluationContext& context,
                                                          const std::vector<NumberOperand>& operands,
                                                          double* numbers) const {
        // The reads and the routine itself must use the marked context, not the outer one, for the
        // repeated evaluation to stay on outcomes.
        return withOutcomesOnly(context, [&](const EvaluationContext& marked) -> Result<R> {
            EvaluationFailure failure;
            for (std::size_t i = 0; i < operands.size(); ++i) {
                // The first failing argument in order decides the message; those after it are not
                // evaluated.
                if (!readNumber(marked, operands[i], numbers[i], failure))
                    return failure;
            }
            return callNumbers(marked, numbers, operands.size());
        });
    }

    Result<R> runValues(const EvaluationContext& context, const ExpressionList& arguments) const {
        constexpr std::size_t inlineCount = 4;
        // Counts the arguments that need a slot before choosing where to keep them. Six arguments
        // with three literals give 3 and stay inline; five computed ones exceed 4 and spill to the
        // heap.
        std::size_t computed = 0;
        for (const auto& argument : arguments)
            computed += argument->kind != ExpressionKind::Literal;
        const bool spill = computed > inlineCount;
        OutcomeSlots<inlineCount> inlineHeld;
        std::array<const ExpressionValue*, inlineCount> inlineValues;
        std::vector<EvaluationOutcome> spilledHeld;
        std::vector<const ExpressionValue*> spilledValues;
        if (spill) {
            // The reserve is required, not just quicker: values keeps pointers into these
            // outcomes, and growing the vector would move them and leave the pointers dangling.
            spilledHeld.reserve(computed);
            spilledValues.resize(computed);
        }
        const ExpressionValue** values = spill ? spilledValues.data() : inlineValues.data();
        std::size_t next = 0;
        for (const auto& argument : arguments) {
            // Literals get no entry in values. Varargs::iterator skips by the same test, so both
            // must change together.
            if (argument->kind == ExpressionKind::Literal)
                continue;
            EvaluationOutcome& outcome = spill ? spilledHeld.emplace_back(argument->evaluate(context))
                                               : inlineHeld.add(argument->evaluate(context));
            // Ends the call at the first failure; the outcomes already held are destroyed on
            // return.
            if (!outcome)
                return EvaluationFailure{std::move(outcome.template get<EvaluationFailure>())};
            // Points into the stored outcome, which stays in place until the routine has returned.
            values[next++] = &outcome.value();
        }
        using Item = typename IsVarargs<std::tuple_element_t<offset, Args>>::Item;
        const Varargs<Item> list(arguments, values);
        if constexpr (withContext) {
            return Routine{}(context, list);
        } else {
            return Routine{}(list);
        }
    }

    // Frame of one fixed-arity call.
    struct Frame {
        // Sized for the worst case, where no argument is a literal.
        OutcomeSlots<count> held;
        // The three arrays are indexed by parameter position, and each parameter fills the one for
        // its kind. For (double, std::string) that is numbers[0] and values[1]; the other entries
        // stay uninitialized and must not be read.
        std::array<const ExpressionValue*, count> values;
        std::array<double, count> numbers;
        std::array<bool, count> flags;
        EvaluationFailure failure;
        bool failed = false;
    };

    template <std::size_t I>
    static void readArgument(const EvaluationContext& context, const CallArguments& arguments, Frame& frame) {
        // The fold that calls this visits all parameters, so this return is what stops evaluation
        // after a failure and keeps the first message.
        if (frame.failed)
            return;
        if constexpr (numberParameter<I>()) {
            frame.failed = !readNumber(context, arguments.numbers[I], frame.numbers[I], frame.failure);
        } else if constexpr (boolParameter<I>()) {
            frame.failed = !readBool(context, *arguments.nodes[I], frame.flags[I], frame.failure);
        } else {
            const Expression& argument = *arguments.nodes[I];
            if (argument.kind == ExpressionKind::Literal) {
                // The value belongs to the expression, which outlives the call, so pointing at it
                // takes neither a slot nor a copy.
                frame.values[I] = &static_cast<const LiteralExpression&>(argument).getValue();
                return;
            }
            // Slots fill in order of evaluation, not by position: after a literal first argument,
            // the second one lands in slot 0 while values[1] points at it.
            EvaluationOutcome& outcome = frame.held.add(argument.evaluate(context));
            if (!outcome) {
                frame.failure = std::move(outcome.template get<EvaluationFailure>());
                frame.failed = true;
                return;
            }
            frame.values[I] = &outcome.value();
        }
    }

    // decltype(auto) preserves the references that from returns, so strings and objects reach the
    // routine uncopied. They point into the frame or a literal and are valid while the frame
    // lives; the frame must not have failed.
    template <std::size_t I>
    static decltype(auto) argumentOf(const Frame& frame) {
        if constexpr (numberParameter<I>()) {
            return frame.numbers[I];
        } else if constexpr (boolParameter<I>()) {
            return frame.flags[I];
        } else {
            return Native<std::tuple_element_t<I + offset, Args>>::from(*frame.values[I]);
        }
    }

    template <std::size_t... I>
    Result<R> runFixed(const EvaluationContext& context, const CallArguments& arguments,
                       std::index_sequence<I...> sequence) const {
        if constexpr (count > 0 && (numberParameter<I>() && ...)) {
            // Only numbers: read plainly, or the general way when one gives none.
            std::array<double, count> numbers;
            // Succeeds when each operand gave a number; the first that does not ends the fold and
            // leads to runFixedAgain, which reads them all anew.
            if ((arguments.numbers[I].read(context, numbers[I]) && ...)) {
                if constexpr (withContext) {
                    return Routine{}(context, numbers[I]...);
                } else {
                    return Routine{}(numbers[I]...);
                }
            }
            return runFixedAgain(context, arguments, sequence);
        }
        // Taken for mixed parameters and for routines without any, where the frame stays empty.
        return runFixedThroughFrame(context, arguments, sequence);
    }

    // What the quick reads could not give, through outcomes only; out of line
    // so that the quick reads stay small.
    template <std::size_t... I>
    [[gnu::noinline]] Result<R> runFixedAgain(const EvaluationContext& context, const CallArguments& arguments,
                                              std::index_sequence<I...> sequence) const {
        return withOutcomesOnly(context, [&](const EvaluationContext& marked) {
            return runFixedThroughFrame(marked, arguments, sequence);
        });
    }

    template <std::size_t... I>
    Result<R> runFixedThroughFrame(const EvaluationContext& context, const CallArguments& arguments,
                                   std::index_sequence<I...>) const {
        // Declared without braces on purpose: an empty initializer would zero the arrays on each
        // call. The comma fold that follows guarantees evaluation from left to right.
        Frame frame;
        (readArgument<I>(context, arguments, frame), ...);
        // Must come before argumentOf, because after a failure the remaining entries of the frame
        // were never set.
        if (frame.failed)
            return std::move(frame.failure);
        if constexpr (withContext) {
            return Routine{}(context, argumentOf<I>(frame)...);
        } else {
            return Routine{}(argumentOf<I>(frame)...);
        }
    }
};

}  // namespace vdr::style::detail
