#pragma once

#include <vdr/style/font_face.hpp>
#include <vdr/util/font_stack.hpp>
#include <vdr/util/glyph.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vdr {

class FileSource;

using GlyphIDs = std::set<GlyphId>;
using GlyphNeeds = std::map<FontStack, GlyphIDs>;
// Font stack to glyph type to the text runs shaped with it.
using FaceTextNeeds = std::map<FontStack, std::map<std::uint16_t, std::set<std::u16string>>>;

// What symbol layouts ask of the glyph provider.
struct GlyphRequestSet {
    GlyphNeeds glyphs;
    FaceTextNeeds textRuns;

    friend bool operator==(const GlyphRequestSet&, const GlyphRequestSet&) = default;
};
using GlyphDependencies = GlyphRequestSet;

// A null glyph: asked for, but there is none.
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

// What tiles ask for glyphs (the renderer's GlyphStore). Called on the render thread.
class GlyphProvider {
public:
    virtual ~GlyphProvider() = default;
    // Answers through the consumer, at once for glyphs already held.
    virtual void getGlyphs(GlyphConsumer& consumer, GlyphRequestSet request,
                           std::shared_ptr<FileSource> fileSource) = 0;
    virtual void removeConsumer(GlyphConsumer& consumer) = 0;
    // The style's font faces, handed unchanged to every layout.
    virtual std::shared_ptr<const FontFaces> fontTable() const = 0;
};

}  // namespace vdr
