#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vdr {

// Font names in order of preference; ordered containers compare stacks name by name.
using FontStack = std::vector<std::string>;
using FontStackSet = std::set<FontStack>;

// The names joined with "," and no spaces, as glyph URLs and logs show a stack.
std::string joinFontStack(const FontStack& fontStack);

std::uint32_t hashFontStack(const FontStack& fontStack);

struct FontStackHash {
    std::size_t operator()(const FontStack& fontStack) const { return hashFontStack(fontStack); }
};

// The stacks that a sequence of layer data (shared pointers to Layer::Impl) needs.
template <typename Layers>
FontStackSet collectFontStacks(const Layers& layers) {
    FontStackSet result;
    for (const auto& layer : layers) {
        layer->populateFontStack(result);
    }
    return result;
}

}  // namespace vdr
