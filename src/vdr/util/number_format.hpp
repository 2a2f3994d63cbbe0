#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vdr {

// Locale-aware number text. With a currency code, an amount of money: the locale's
// own symbol when it is the locale's currency, else the code itself. Otherwise
// fixed notation with exactly maxFractionDigits decimals (minFractionDigits unused).
// (Qt: platform/qt/number_format.cpp.)
std::string formatNumber(double number, std::string_view locale, std::string_view currency,
                         std::uint32_t minFractionDigits, std::uint32_t maxFractionDigits);

}  // namespace vdr
