// A glyph range document from a glyph server: the first two bytes pick the
// range's first code unit, the rest is the document.
#include <vdr/text/glyph_pbf.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const auto first = std::uint16_t((data[0] << 8 | data[1]) & 0xFF00);
    const vdr::GlyphIdRange range(first, std::uint16_t(first | 0xFF));
    try {
        for (const auto& glyph :
             vdr::parseGlyphPbf(range, std::string(reinterpret_cast<const char*>(data + 2), size - 2))) {
            // What the glyph store relies on: ids within the range, bitmaps of the metrics' padded size.
            if (glyph.id < range.first || glyph.id > range.last)
                std::abort();
            if (glyph.bitmap.data.size() != std::size_t(glyph.bitmap.width) * glyph.bitmap.height)
                std::abort();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
