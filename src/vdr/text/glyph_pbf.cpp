/*
 * Reads a protocol-buffer glyph document into a flat list of glyphs. parseGlyphPbf walks field 1
 * of the document and field 3 inside it, and hands each nested message to readGlyph, which gathers
 * the fields, checks them together and appends either one glyph or nothing. Bitmap bytes stay a
 * view until a glyph passes the checks, and are copied then.
 */
#include <vdr/text/glyph_pbf.hpp>

#include <vdr/tile/pbf_field_reader.hpp>

#include <cstring>

namespace vdr {

namespace {

// Glyph bitmaps carry a border of this many pixels on every side.
constexpr std::uint32_t border = 3;

void readGlyph(pbfkit::field_reader glyphReader, const GlyphIdRange& range, std::vector<Glyph>& glyphs) {
    // One bit per field tag read, so a missing field can be told from one whose value is 0.
    std::uint32_t seen = 0;
    std::uint16_t id = 0;
    pbfkit::byte_view bitmap;
    std::uint64_t width = 0, height = 0, advance = 0;
    std::int32_t left = 0, top = 0;
    while (glyphReader.next()) {
        // A known field with an unexpected wire type is skipped like an unknown one.
        const std::uint32_t expectedWireType = glyphReader.tag() == 2 ? 2 : 0;
        if (glyphReader.tag() > 7 || glyphReader.wireType() != expectedWireType) {
            glyphReader.skip();
            continue;
        }
        switch (glyphReader.tag()) {
            case 1:
                id = std::uint16_t(glyphReader.readVarint());
                break;
            case 2:
                bitmap = glyphReader.readBytes();
                break;
            case 3:
                width = std::uint32_t(glyphReader.readVarint());
                break;
            case 4:
                height = std::uint32_t(glyphReader.readVarint());
                break;
            case 5:
                left = glyphReader.readSint32();
                break;
            case 6:
                top = glyphReader.readSint32();
                break;
            case 7:
                advance = std::uint32_t(glyphReader.readVarint());
                break;
            default:
                glyphReader.skip();
                continue;
        }
        seen |= 1u << glyphReader.tag();
    }

    // The bitmap, field 2, is not required, because a glyph such as a space has metrics but
    // nothing to draw.
    constexpr std::uint32_t required = (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7);
    if ((seen & required) != required || width > 255 || height > 255 || left < -128 || left > 127 || top < -128 ||
        top > 127 || advance > 255 || id < range.first || id > range.last) {
        return;
    }
    Glyph glyph;
    glyph.id = id;
    glyph.metrics = {std::uint32_t(width), std::uint32_t(height), left, top, std::uint32_t(advance)};
    // A zero width or height keeps the glyph with its metrics and an empty bitmap.
    if (width > 0 && height > 0) {
        const std::uint32_t paddedWidth = std::uint32_t(width) + 2 * border;
        const std::uint32_t paddedHeight = std::uint32_t(height) + 2 * border;
        // The byte count must match the bordered size: a 10 by 12 glyph needs 16 * 18 = 288 bytes.
        if (bitmap.size() != std::size_t(paddedWidth) * paddedHeight) {
            return;
        }
        glyph.bitmap.width = paddedWidth;
        glyph.bitmap.height = paddedHeight;
        glyph.bitmap.data.assign(bitmap.begin(), bitmap.end());
    }
    glyphs.push_back(std::move(glyph));
}

}  // namespace

std::vector<Glyph> parseGlyphPbf(const GlyphIdRange& range, const std::string& data) {
    std::vector<Glyph> glyphs;
    glyphs.reserve(256);
    pbfkit::field_reader document(data);
    while (document.next(1)) {
        // Wire type 2 is length-delimited, the one form read here as a nested message.
        if (document.wireType() != 2) {
            document.skip();
            continue;
        }
        pbfkit::field_reader stack(document.readBytes());
        while (stack.next(3)) {
            if (stack.wireType() != 2) {
                stack.skip();
                continue;
            }
            readGlyph(pbfkit::field_reader(stack.readBytes()), range, glyphs);
        }
    }
    return glyphs;
}

}  // namespace vdr
