// An expression in JSON, parsed untyped and evaluated on an empty feature.
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/util/conversion.hpp>
#include <vdr/util/json_convertible.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vdr::style;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    conversion::ConversionError error;
    conversion::withJsonDocument(std::string_view(reinterpret_cast<const char*>(data), size), error,
                                 [](const conversion::ConvertibleValue& value) {
                                     ExpressionParser parser;
                                     if (auto expression = parser.parse(value))
                                         (void)expression->serialize();
                                 });
    return 0;
}
