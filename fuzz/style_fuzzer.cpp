// A style document from anywhere: parsing ends with a result or an error.
#include <vdr/style/parser.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vdr::style::Parser parser;
    (void)parser.parse(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
