#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace vdr::style {

// The routines of the pure number builtins. The builtin table and folded
// trees of number calls both run these, so that the two give the same results.
enum class NumberRoutine : std::uint8_t {
    // Any number of arguments.
    Add,
    Multiply,
    Min,
    Max,
    // Two arguments.
    Subtract,
    Divide,
    Remainder,
    Power,
    // One argument.
    Negate,
    Sqrt,
    Log10,
    Ln,
    Log2,
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Round,
    Floor,
    Ceil,
    Abs,
};

inline constexpr bool isVariadic(NumberRoutine routine) {
    return routine <= NumberRoutine::Max;
}

inline constexpr bool isBinary(NumberRoutine routine) {
    return routine >= NumberRoutine::Subtract && routine <= NumberRoutine::Power;
}

// Out of line: which of two equal zeros fmin and fmax give depends on how they
// are compiled, so every caller runs this one copy.
double minimumOf(const double* numbers, std::size_t count);
double maximumOf(const double* numbers, std::size_t count);

inline double variadicRoutine(NumberRoutine routine, const double* numbers, std::size_t count) {
    double result = 0;
    switch (routine) {
        case NumberRoutine::Add:
            result = 0;
            for (std::size_t i = 0; i < count; ++i)
                result += numbers[i];
            break;
        case NumberRoutine::Multiply:
            result = 1;
            for (std::size_t i = 0; i < count; ++i)
                result *= numbers[i];
            break;
        case NumberRoutine::Min:
            result = minimumOf(numbers, count);
            break;
        case NumberRoutine::Max:
            result = maximumOf(numbers, count);
            break;
        default:
            break;
    }
    return result;
}

inline double binaryRoutine(NumberRoutine routine, double a, double b) {
    switch (routine) {
        case NumberRoutine::Subtract:
            return a - b;
        case NumberRoutine::Divide:
            if (b == 0) {
                if (a == 0 || std::isnan(a))
                    return std::numeric_limits<double>::quiet_NaN();
                return a > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
            }
            return a / b;
        case NumberRoutine::Remainder:
            return std::fmod(a, b);
        case NumberRoutine::Power:
            return std::pow(a, b);
        default:
            return 0;
    }
}

inline double unaryRoutine(NumberRoutine routine, double a) {
    switch (routine) {
        case NumberRoutine::Negate:
            return -a;
        case NumberRoutine::Sqrt:
            return std::sqrt(a);
        case NumberRoutine::Log10:
            return std::log10(a);
        case NumberRoutine::Ln:
            return std::log(a);
        case NumberRoutine::Log2:
            return std::log(a) / 0.6931471805599453;
        case NumberRoutine::Sin:
            return std::sin(a);
        case NumberRoutine::Cos:
            return std::cos(a);
        case NumberRoutine::Tan:
            return std::tan(a);
        case NumberRoutine::Asin:
            return std::asin(a);
        case NumberRoutine::Acos:
            return std::acos(a);
        case NumberRoutine::Atan:
            return std::atan(a);
        case NumberRoutine::Round:
            return std::round(a);
        case NumberRoutine::Floor:
            return std::floor(a);
        case NumberRoutine::Ceil:
            return std::ceil(a);
        case NumberRoutine::Abs:
            return std::fabs(a);
        default:
            return 0;
    }
}

// The routine of a builtin by its name and fixed argument count (none for a
// variadic one); nothing for any other builtin.
std::optional<NumberRoutine> numberRoutineOf(std::string_view name, std::optional<std::size_t> parameterCount);

}  // namespace vdr::style
