#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vdr::util {

// Decimal digits, with a leading "-" for negative values.
std::string toString(std::int32_t value);
std::string toString(std::uint32_t value);
std::string toString(std::int64_t value);
std::string toString(std::uint64_t value);

// The shortest text that reads back to the same double, as the JSON writer
// gives it; unless decimal is set, a trailing ".0" is dropped (3 gives "3").
// NaN and the infinities give an empty text.
std::string toString(double value, bool decimal = false);

// strtod and strtof as they read in the "C" locale, whatever locale the
// process runs under: Qt sets it from the environment, and "0.5" must not
// read as 0 under a decimal-comma locale.
double strtodClassic(const char* text, char** end = nullptr);
float strtofClassic(const char* text, char** end = nullptr);
// std::stod read the same way: std::invalid_argument when no number leads
// the text, std::out_of_range when it lies outside the range of a double.
double stodClassic(const std::string& text);

// "(null)", the what() text of a standard exception, or
// "Unknown exception type".
std::string toString(const std::exception_ptr& error);

}  // namespace vdr::util
