// A sprite sheet: the input's first line is the JSON index, the rest the
// image bytes.
#include <vdr/sprite/sprite_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    const std::string json = input.substr(0, cut);
    const std::string image = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    try {
        (void)vdr::parseSpriteSheet("default", image, json);
    } catch (const std::exception&) {
    }
    return 0;
}
