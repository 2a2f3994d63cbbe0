/*
 * Flattens a font stack into comma-joined text or a 32-bit hash.
 */
#include <vdr/util/font_stack.hpp>

#include <functional>

namespace vdr {

std::string joinFontStack(const FontStack& fontStack) {
    std::string result;
    for (std::size_t i = 0; i < fontStack.size(); ++i) {
        if (i > 0) {
            result += ',';
        }
        result += fontStack[i];
    }
    return result;
}

std::uint32_t hashFontStack(const FontStack& fontStack) {
    std::uint32_t seed = 0;
    for (const auto& name : fontStack) {
        const auto h = static_cast<std::uint32_t>(std::hash<std::string>()(name));
        // Mixing in the shifted seed makes order count, so swapped names normally hash
        // differently. An empty stack gives 0.
        seed ^= h + 0x9e3779b9u + (seed << 6) + (seed >> 2);
    }
    return seed;
}

}  // namespace vdr
