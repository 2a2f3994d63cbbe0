/*
 * Holds the shared minimum and maximum loops and the lookup that maps a builtin's name and
 * argument count to its routine. The lookup gives nothing for a builtin outside its table, which
 * keeps such a call from being treated as a pure number routine.
 */
#include <vdr/style/expression/number_routines.hpp>

namespace vdr::style {

double minimumOf(const double* numbers, std::size_t count) {
    // Infinity gives way to any smaller number and is the result for an empty list. fmin passes
    // over NaN when the other side is a number, so NaN and 4 give 4, and a list of NaN alone gives
    // infinity.
    double result = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < count; ++i)
        result = std::fmin(result, numbers[i]);
    return result;
}

double maximumOf(const double* numbers, std::size_t count) {
    // The mirror case: an empty list, or one of NaN alone, gives negative infinity.
    double result = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < count; ++i)
        result = std::fmax(result, numbers[i]);
    return result;
}

std::optional<NumberRoutine> numberRoutineOf(std::string_view name, std::optional<std::size_t> parameterCount) {
    struct Entry {
        std::string_view name;
        // 0 for a variadic builtin.
        std::size_t count;
        NumberRoutine routine;
    };
    // The name alone is not a unique key: "-" with two arguments subtracts and with one negates.
    static constexpr Entry entries[] = {
        {"+", 0, NumberRoutine::Add},       {"*", 0, NumberRoutine::Multiply},  {"min", 0, NumberRoutine::Min},
        {"max", 0, NumberRoutine::Max},     {"-", 2, NumberRoutine::Subtract},  {"/", 2, NumberRoutine::Divide},
        {"%", 2, NumberRoutine::Remainder}, {"^", 2, NumberRoutine::Power},     {"-", 1, NumberRoutine::Negate},
        {"sqrt", 1, NumberRoutine::Sqrt},   {"log10", 1, NumberRoutine::Log10}, {"ln", 1, NumberRoutine::Ln},
        {"log2", 1, NumberRoutine::Log2},   {"sin", 1, NumberRoutine::Sin},     {"cos", 1, NumberRoutine::Cos},
        {"tan", 1, NumberRoutine::Tan},     {"asin", 1, NumberRoutine::Asin},   {"acos", 1, NumberRoutine::Acos},
        {"atan", 1, NumberRoutine::Atan},   {"round", 1, NumberRoutine::Round}, {"floor", 1, NumberRoutine::Floor},
        {"ceil", 1, NumberRoutine::Ceil},   {"abs", 1, NumberRoutine::Abs},
    };
    const std::size_t count = parameterCount.value_or(0);
    for (const Entry& entry : entries) {
        // A missing count becomes 0 to match the variadic entries. The last test keeps a real
        // count of zero apart from it: "+" without a count finds Add, while "+" with a fixed count
        // of 0 finds nothing.
        if (entry.name == name && entry.count == count && (entry.count == 0) == !parameterCount)
            return entry.routine;
    }
    return std::nullopt;
}

}  // namespace vdr::style
