// Writes glyph range documents (256 code points each) for a system font: each
// glyph is drawn by Qt at the 24-pixel em, given a 3-pixel border, turned into
// a distance field by the engine's own function and written with a small
// protocol-buffer writer of ours.
//
// Usage: make_glyph_ranges [--only=<text>] <family> <style> <font stack name> <out dir> <first range start>...
// e.g.   make_glyph_ranges "DejaVu Sans" Book "DejaVu Sans Book" glyphs 0 256
// writes glyphs/DejaVu Sans Book/0-255.pbf and 256-511.pbf. With --only, the ranges hold just the
// characters of the text, which keeps test ranges of large scripts small.

#include <vdr/text/signed_distance_field.hpp>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int em = 24;
constexpr int border = 3;

// Appends fields to bytes in the order of the calls. A nested message is built in a writer of its
// own and then put into the outer one with bytesField, because its length has to come before its
// content.
class PbfWriter {
public:
    // Seven bits to a byte, lowest first, with the high bit set on all but the last byte: 300
    // becomes 0xAC 0x02. Zero still writes one byte.
    void varint(std::uint64_t value) {
        while (value >= 0x80) {
            bytes.push_back(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        bytes.push_back(static_cast<char>(value));
    }
    void key(std::uint32_t field, std::uint32_t wireType) { varint((std::uint64_t(field) << 3) | wireType); }
    void uint32(std::uint32_t field, std::uint32_t value) {
        key(field, 0);
        varint(value);
    }
    // Zigzag coding keeps small negative numbers short: -1 becomes 1, 1 becomes 2 and -2 becomes
    // 3. The right shift has to carry the sign, so that it gives all ones for a negative value and
    // zero otherwise.
    void sint32(std::uint32_t field, std::int32_t value) {
        key(field, 0);
        varint((std::uint32_t(value) << 1) ^ std::uint32_t(value >> 31));
    }
    void bytesField(std::uint32_t field, const std::string& value) {
        key(field, 2);
        varint(value.size());
        bytes += value;
    }

    std::string bytes;
};

// Returns the message of one glyph, or an empty string when the font has no single glyph for the
// code point, which tells main to leave it out of the range.
std::string glyphMessage(const QRawFont& font, char32_t codePoint) {
    const QString text = QString::fromUcs4(&codePoint, 1);
    const auto indexes = font.glyphIndexesForString(text);
    if (indexes.size() != 1 || indexes[0] == 0) {
        return {};
    }
    const auto advances = font.advancesForGlyphIndexes(indexes);
    const QPainterPath path = font.pathForGlyph(indexes[0]);
    const QRectF bounds = path.boundingRect();

    PbfWriter glyph;
    glyph.uint32(1, std::uint32_t(codePoint));
    // Rounding outwards keeps the whole outline inside the box: with a left edge of 1.3 and a
    // right edge of 12.2, left is 1 and the width is 13 - 1 = 12.
    const int left = int(std::floor(bounds.left()));
    const int top = int(std::floor(bounds.top()));
    const int width = bounds.isEmpty() ? 0 : int(std::ceil(bounds.right())) - left;
    const int height = bounds.isEmpty() ? 0 : int(std::ceil(bounds.bottom())) - top;
    // A glyph without an outline, such as a space, gets no bitmap, but its zero size and its
    // advance are still written, since text needs the advance.
    if (width > 0 && height > 0) {
        QImage coverage(width + 2 * border, height + 2 * border, QImage::Format_Alpha8);
        coverage.fill(0);
        {
            // The painter must be gone before the pixels are read, hence the scope around it.
            QPainter painter(&coverage);
            painter.setRenderHint(QPainter::Antialiasing);
            // Shifts the outline so that the top left of its box lands at (3, 3), just inside the
            // border.
            painter.translate(border - left, border - top);
            painter.fillPath(path, Qt::black);
        }
        vdr::AlphaImage image;
        image.width = std::uint32_t(coverage.width());
        image.height = std::uint32_t(coverage.height());
        image.data.resize(std::size_t(image.width) * image.height);
        // Copied row by row because QImage pads its rows to multiples of 4 bytes: a row 18 pixels
        // wide takes 20 bytes, while the engine's image is tightly packed.
        for (int y = 0; y < coverage.height(); ++y) {
            std::copy_n(coverage.constScanLine(y), coverage.width(),
                        image.data.begin() + std::ptrdiff_t(y) * coverage.width());
        }
        const auto field = vdr::makeSignedDistanceField(image, 8, 0.25);
        glyph.bytesField(2, std::string(field.data.begin(), field.data.end()));
    }
    // The size is written without the border, so a width of 12 goes with a bitmap 18 pixels wide.
    glyph.uint32(3, std::uint32_t(width));
    glyph.uint32(4, std::uint32_t(height));
    glyph.sint32(5, left);
    // Tops count from the em's top, 24 pixels above the baseline, as the shaping expects.
    glyph.sint32(6, -top - em);
    glyph.uint32(7, std::uint32_t(std::lround(advances.value(0).x())));
    return glyph.bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt needs the application object before fonts can be used.
    QGuiApplication app(argc, argv);
    QList<uint> only;
    if (argc > 1 && std::string(argv[1]).starts_with("--only=")) {
        // Skips the 7 characters of the option's name. The shift after it lets the rest of main
        // count its arguments the same way with or without the option.
        only = QString::fromUtf8(argv[1] + 7).toUcs4();
        --argc;
        ++argv;
    }
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: %s [--only=<text>] <family> <style> <font stack name> <out dir> <range start>...\n",
                     argv[0]);
        return 2;
    }
    QFont qfont(QString::fromUtf8(argv[1]));
    qfont.setStyleName(QString::fromUtf8(argv[2]));
    qfont.setPixelSize(em);
    qfont.setHintingPreference(QFont::PreferNoHinting);
    const QRawFont font = QRawFont::fromFont(qfont);
    // Qt quietly takes another family when the wanted one is missing, so the name of the font it
    // found is compared with the one asked for.
    if (!font.isValid() || font.familyName() != QString::fromUtf8(argv[1])) {
        std::fprintf(stderr, "font %s %s not found (got %s)\n", argv[1], argv[2], qPrintable(font.familyName()));
        return 1;
    }
    const QString stack = QString::fromUtf8(argv[3]);
    const QString dir = QDir(QString::fromUtf8(argv[4])).filePath(stack);
    QDir().mkpath(dir);
    for (int i = 5; i < argc; ++i) {
        // Integer division rounds down to the start of a range, so 300 gives 256 and the file
        // 256-511.
        const std::uint32_t start = std::uint32_t(std::stoul(argv[i])) / 256 * 256;
        const std::string range = std::to_string(start) + "-" + std::to_string(start + 255);
        PbfWriter fontstack;
        fontstack.bytesField(1, stack.toStdString());
        fontstack.bytesField(2, range);
        int glyphs = 0;
        for (std::uint32_t c = start; c <= start + 255; ++c) {
            if (!only.isEmpty() && !only.contains(c))
                continue;
            const auto message = glyphMessage(font, char32_t(c));
            if (!message.empty()) {
                fontstack.bytesField(3, message);
                ++glyphs;
            }
        }
        PbfWriter document;
        document.bytesField(1, fontstack.bytes);
        QFile out(QDir(dir).filePath(QString::fromStdString(range) + ".pbf"));
        // A short write counts as a failure too. It ends the run, and files of earlier ranges stay
        // in place.
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(document.bytes.data(), qint64(document.bytes.size())) != qint64(document.bytes.size())) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out.fileName()));
            return 1;
        }
        std::printf("%s: %d glyphs, %zu bytes\n", qPrintable(out.fileName()), glyphs, document.bytes.size());
    }
    return 0;
}
