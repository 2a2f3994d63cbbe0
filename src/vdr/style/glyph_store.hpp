#pragma once

#include <vdr/util/glyph.hpp>
#include <vdr/util/font_stack.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vdr {

class FileSource;

// The glyph store's table of font faces; tiles hand it on unchanged.
class FontTable;

using GlyphIDs = std::set<GlyphId>;
using GlyphNeeds = std::map<FontStack, GlyphIDs>;

// What symbol layouts ask of the glyph store.
struct GlyphRequestSet {
    GlyphNeeds glyphs;
    // Font stack to glyph type to the text runs shaped with it.
    std::map<FontStack, std::map<std::uint16_t, std::set<std::u16string>>> textRuns;

    friend bool operator==(const GlyphRequestSet&, const GlyphRequestSet&) = default;
};

using GlyphsByID = std::map<GlyphId, std::shared_ptr<const Glyph>>;
// Keyed by hashFontStack of the font stack.
using GlyphsByFont = std::map<std::uint32_t, GlyphsByID>;
using GlyphMap = GlyphsByFont;

// Receives glyphs on its own thread once they are there.
class GlyphConsumer {
public:
    virtual ~GlyphConsumer() = default;
    virtual void onGlyphsAvailable(GlyphsByFont glyphs) = 0;
};

// The render side's glyph ranges. Called on the render thread.
class GlyphStore {
public:
    virtual ~GlyphStore() = default;
    // Answers through the consumer, at once for glyphs already held.
    virtual void getGlyphs(GlyphConsumer& consumer, GlyphRequestSet request,
                           std::shared_ptr<FileSource> fileSource) = 0;
    virtual void removeConsumer(GlyphConsumer& consumer) = 0;
    virtual std::shared_ptr<const FontTable> fontTable() const = 0;
};

}  // namespace vdr
