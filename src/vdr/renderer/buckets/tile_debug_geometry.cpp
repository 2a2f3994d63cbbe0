/*
 * Turns a tile's debug text into vertices and index pairs for line drawing. The constructor picks
 * the text lines by the debug bits and stacks them downwards; addText appends each to the shared
 * buffers. One segment is then recorded over everything, so it has to come after the last addText.
 */
#include <vdr/renderer/buckets/tile_debug_geometry.hpp>

#include <vdr/renderer/buckets/stroke_font.hpp>

#include <cmath>

namespace vdr {

namespace {

constexpr double lineHeight = 200;
constexpr double fontScale = 5;
constexpr double leftMargin = 50;

}  // namespace

TileDebugGeometry::TileDebugGeometry(const OverscaledTileID& id, bool renderable_, bool complete_,
                                     std::optional<Timestamp> modified_, std::optional<Timestamp> expires_,
                                     std::uint32_t debugMode_, std::string suffix_)
    : renderable(renderable_),
      complete(complete_),
      modified(modified_),
      expires(expires_),
      debugMode(debugMode_),
      suffix(std::move(suffix_)) {
    double baseline = lineHeight;
    if (debugMode & parseStatus) {
        const char* status = complete ? "complete" : renderable ? "renderable" : "pending";
        addText(toString(id) + " - " + status + " " + suffix, baseline);
        baseline += lineHeight;
    }
    // Both times must be known, or neither is written. They start at 200 when there is no status
    // line and at 400 below one.
    if ((debugMode & timestamps) && modified && expires) {
        addText("modified: " + util::formatIsoTime(*modified), baseline);
        addText("expires: " + util::formatIsoTime(*expires), baseline + lineHeight);
    }
    DrawSegment segment;
    segment.vertexLength = std::uint32_t(vertices->elements());
    segment.indexLength = std::uint32_t(indices->elements());
    segments.push_back(segment);
}

void TileDebugGeometry::addText(const std::string& text, double baseline) {
    double x = leftMargin;
    for (const char c : text) {
        const StrokeGlyph* glyph = strokeGlyph(c);
        // A character without a glyph is dropped and takes up no width.
        if (!glyph) {
            continue;
        }
        bool penDown = false;
        for (int i = 0; i < glyph->count; ++i) {
            const int cx = glyph->points[2 * i];
            const int cy = glyph->points[2 * i + 1];
            // The pair -1, -1 lifts the pen: the next point begins a new stroke and is not joined
            // to the previous one.
            if (cx == -1 && cy == -1) {
                penDown = false;
                continue;
            }
            vertices->emplaceBack(gfx::Vertex2S{std::int16_t(std::round(x + fontScale * cx)),
                                                std::int16_t(std::round(baseline - fontScale * cy))});
            if (penDown) {
                // Counted after the append, so n - 1 is the new point and n - 2 the one before it.
                // A first stroke of three points gives the pairs 0, 1 and 1, 2.
                const auto n = std::uint16_t(vertices->elements());
                indices->emplaceBack(std::uint16_t(n - 2));
                indices->emplaceBack(std::uint16_t(n - 1));
            }
            penDown = true;
        }
        x += fontScale * glyph->width;
    }
}

}  // namespace vdr
