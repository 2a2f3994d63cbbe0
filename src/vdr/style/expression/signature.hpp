#pragma once

// Typed signatures: a plain routine over native argument forms. Only the
// builtin tables include this.
#include <vdr/style/expression/function_call.hpp>

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vdr::style::detail {

// The native result of a routine: a value, or the message of a failure.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(EvaluationFailure failure) : failure_(std::move(failure.message)) {}
    bool ok() const { return value_.has_value(); }
    T& value() { return *value_; }
    std::string& message() { return failure_; }

private:
    std::optional<T> value_;
    std::string failure_;
};

// The result type of "error": no value ever has it.
struct ErrorValue {};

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
    static ExpressionValue to(ExpressionValue v) { return v; }
};
template <>
struct NativeType<std::array<double, 4>> {
    static ExpressionType type() { return type::Array(type::Number, 4); }
    static ExpressionValue to(const std::array<double, 4>& v) { return ExpressionValueArray(v.begin(), v.end()); }
};
template <>
struct NativeType<ErrorValue> {
    static ExpressionType type() { return type::Error; }
    static ExpressionValue to(ErrorValue) { return NullValue(); }
};

template <typename T>
using Native = NativeType<std::remove_cvref_t<T>>;

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {
    using Item = T;
};

template <typename... Params>
constexpr bool readsContext() {
    if constexpr (sizeof...(Params) == 0) {
        return false;
    } else {
        return std::is_same_v<std::remove_cvref_t<std::tuple_element_t<0, std::tuple<Params...>>>, EvaluationContext>;
    }
}

template <typename Routine>
class TypedSignature;

// One class per routine shape; the shape decides whether the context is
// passed first and whether the arguments come as one list.
template <typename R, typename... Params>
class TypedSignature<Result<R> (*)(Params...)> final : public FunctionSignature {
public:
    using Routine = Result<R> (*)(Params...);

    TypedSignature(const char* name, std::uint32_t dependencies, Routine routine)
        : FunctionSignature(Native<R>::type(), parametersOf(), name, dependencies), routine_(routine) {}

    EvaluationOutcome apply(const EvaluationContext& context, const ExpressionList& arguments) const override {
        std::vector<ExpressionValue> values;
        values.reserve(arguments.size());
        for (const auto& argument : arguments) {
            EvaluationOutcome outcome = argument->evaluate(context);
            if (!outcome)
                return outcome;
            values.push_back(std::move(outcome.value()));
        }
        Result<R> result = call(context, values);
        if (!result.ok())
            return EvaluationFailure{std::move(result.message())};
        return Native<R>::to(std::move(result.value()));
    }

private:
    static constexpr bool withContext = readsContext<Params...>();
    static constexpr std::size_t offset = withContext ? 1 : 0;
    using Args = std::tuple<std::remove_cvref_t<Params>...>;

    template <std::size_t... I>
    static std::vector<ExpressionType> fixedTypes(std::index_sequence<I...>) {
        return {Native<std::tuple_element_t<I + offset, Args>>::type()...};
    }

    static FunctionParameters parametersOf() {
        constexpr std::size_t count = sizeof...(Params) - offset;
        if constexpr (count == 1) {
            using Only = std::tuple_element_t<offset, Args>;
            if constexpr (IsVector<Only>::value) {
                return VarargsType{Native<typename IsVector<Only>::Item>::type()};
            } else {
                return fixedTypes(std::make_index_sequence<count>());
            }
        } else {
            return fixedTypes(std::make_index_sequence<count>());
        }
    }

    template <std::size_t... I>
    Result<R> callFixed(const EvaluationContext& context, const std::vector<ExpressionValue>& values,
                        std::index_sequence<I...>) const {
        if constexpr (withContext) {
            return routine_(context, Native<std::tuple_element_t<I + 1, Args>>::from(values[I])...);
        } else {
            return routine_(Native<std::tuple_element_t<I, Args>>::from(values[I])...);
        }
    }

    Result<R> call(const EvaluationContext& context, const std::vector<ExpressionValue>& values) const {
        constexpr std::size_t count = sizeof...(Params) - offset;
        if constexpr (count == 1) {
            using Only = std::tuple_element_t<offset, Args>;
            if constexpr (IsVector<Only>::value) {
                using Item = typename IsVector<Only>::Item;
                std::vector<Item> items;
                items.reserve(values.size());
                for (const auto& value : values)
                    items.push_back(Native<Item>::from(value));
                if constexpr (withContext) {
                    return routine_(context, items);
                } else {
                    return routine_(items);
                }
            } else {
                return callFixed(context, values, std::make_index_sequence<count>());
            }
        } else {
            return callFixed(context, values, std::make_index_sequence<count>());
        }
    }

    Routine routine_;
};

}  // namespace vdr::style::detail
