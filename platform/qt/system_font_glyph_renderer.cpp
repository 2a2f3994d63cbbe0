/*
 * Draws single CJK or Hangul characters with a system font into 8-bit alpha bitmaps. The
 * constructor sets up font and metrics only when a family is given; without metrics canRasterize
 * refuses every glyph and rasterize returns an empty one.
 */
#include <vdr/util/system_font_glyph_renderer.hpp>

#include <vdr/util/i18n.hpp>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstring>

namespace vdr {

namespace {
constexpr int pixelSize = 24;
constexpr int bitmapWidth = 24;
constexpr double baseline = 20.0;
}  // namespace

struct SystemFontGlyphRenderer::Impl {
    std::optional<std::string> family;
    QFont font;
    std::optional<QFontMetrics> metrics;
};

SystemFontGlyphRenderer::SystemFontGlyphRenderer(const std::optional<std::string>& fontFamily)
    : impl_(std::make_unique<Impl>()) {
    impl_->family = fontFamily;
    if (fontFamily) {
        impl_->font.setFamily(QString::fromStdString(*fontFamily));
        impl_->font.setPixelSize(pixelSize);
        // QFontMetrics describes the font as it is at this moment, so family and size must be set
        // before.
        impl_->metrics.emplace(impl_->font);
    }
}

SystemFontGlyphRenderer::~SystemFontGlyphRenderer() = default;

bool SystemFontGlyphRenderer::canRasterize(const FontStack&, GlyphId id) const {
    // The low 16 bits are taken as one UTF-16 unit.
    const auto unit = static_cast<char16_t>(id & 0xFFFF);
    return impl_->metrics && impl_->metrics->inFont(QChar(unit)) && util::isCjkOrHangulChar(unit);
}

Glyph SystemFontGlyphRenderer::rasterize(const FontStack&, GlyphId id) const {
    Glyph glyph;
    glyph.id = id;
    if (!impl_->metrics) {
        return glyph;
    }
    const QChar unit(static_cast<char16_t>(id & 0xFFFF));
    const int advance = impl_->metrics->horizontalAdvance(unit);
    const int height = impl_->metrics->height();
    glyph.metrics = {std::uint32_t(advance), std::uint32_t(height), 3, -8, std::uint32_t(advance)};

    QImage image(bitmapWidth, height, QImage::Format_Alpha8);
    // A new QImage holds undefined pixels.
    image.fill(0);
    {
        // The painter's scope ends the painting before the pixels are read.
        QPainter painter(&image);
        painter.setFont(impl_->font);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.drawText(QPointF(0, baseline), QString(unit));
    }
    glyph.bitmap.width = bitmapWidth;
    glyph.bitmap.height = std::uint32_t(height);
    glyph.bitmap.data.resize(std::size_t(bitmapWidth) * height);
    // Qt may pad its scan lines, while the bitmap is packed: row 2 starts at byte 48.
    for (int y = 0; y < height; ++y) {
        std::memcpy(glyph.bitmap.data.data() + std::size_t(y) * bitmapWidth, image.constScanLine(y), bitmapWidth);
    }
    return glyph;
}

}  // namespace vdr
