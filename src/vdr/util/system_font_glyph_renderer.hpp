#pragma once

#include <vdr/util/font_stack.hpp>
#include <vdr/util/glyph.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vdr {

// Draws CJK and Hangul glyphs from a font installed on the device, so their glyph
// ranges need not be downloaded. Owned by the glyph store and used on its thread.
// (Qt: platform/qt/system_font_glyph_renderer.cpp.)
class SystemFontGlyphRenderer {
public:
    // Without a family nothing is drawn locally.
    explicit SystemFontGlyphRenderer(const std::optional<std::string>& fontFamily);
    ~SystemFontGlyphRenderer();
    SystemFontGlyphRenderer(const SystemFontGlyphRenderer&) = delete;
    SystemFontGlyphRenderer& operator=(const SystemFontGlyphRenderer&) = delete;

    // The font stack is not consulted: the local family serves every stack.
    bool canRasterize(const FontStack& fontStack, GlyphId id) const;
    Glyph rasterize(const FontStack& fontStack, GlyphId id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdr
