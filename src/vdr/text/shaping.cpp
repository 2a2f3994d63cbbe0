/*
 * Turns a sectioned text into positioned glyphs in a 24-pixel em. The text is first cut into
 * lines, each a small text of its own whose sections have start indexes relative to that line.
 * Each line is then trimmed and walked unit by unit, with x as the pen position and y as the
 * line's baseline, and is justified around x = 0. Once the widest line and the total height are
 * known, one shift for all glyphs aligns the block to the anchor, and the box is computed from the
 * same fractions.
 */
#include <vdr/text/shaping.hpp>

#include <vdr/text/line_breaking.hpp>
#include <vdr/text/sectioned_text.hpp>
#include <vdr/util/bidi.hpp>
#include <vdr/util/i18n.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

using style::SymbolAnchorType;
using style::TextJustifyType;

namespace {

// The value y starts from; it is subtracted again when the block height is computed.
constexpr float baselineOffset = -17.0f;

// Cuts the text into the lines that shaping places, each with a copy of the sections.
std::vector<SectionedText> splitIntoLines(const SectionedText& text, float spacing, float maxWidth,
                                          const DefaultBiDi& bidi, const GlyphsByFont& glyphs,
                                          const ImagePositions& imagePositions, float layoutTextSize) {
    std::vector<SectionedText> lines;
    const auto& sections = text.sections();
    if (text.empty()) {
        return lines;
    }
    // With one section every index is 0, so the indexes need not be carried through the split. A
    // face section is kept as one whole line, whatever the max width.
    if (sections.size() == 1) {
        if (sections[0].glyphType != 0) {
            lines.push_back(SectionedText::fromLine(text.rawText(), text.sectionIndexes(), sections));
            return lines;
        }
        const auto breaks = chooseLineBreaks(text, spacing, maxWidth, glyphs, imagePositions, layoutTextSize);
        for (auto& line : bidi.splitLines(text.rawText(), breaks)) {
            const std::size_t length = line.size();
            lines.push_back(SectionedText::fromLine(std::move(line), std::vector<std::uint8_t>(length, 0), sections));
        }
        return lines;
    }

    // Runs of one glyph type: type-0 runs are broken, face runs stay whole, and
    // pieces without a line end wait for the next run.
    std::vector<TextSection> current = sections;
    std::vector<IndexedText> pending;
    // Joins the waiting pieces, and the closing piece if there is one, into a line. The lambda
    // must run in text order, because it changes the section copy that the next line will receive.
    auto emitLine = [&](const IndexedText* line) {
        IndexedText joined;
        for (const auto& piece : pending) {
            joined.text += piece.text;
            joined.sectionIndex.insert(joined.sectionIndex.end(), piece.sectionIndex.begin(), piece.sectionIndex.end());
        }
        pending.clear();
        if (line) {
            joined.text += line->text;
            joined.sectionIndex.insert(joined.sectionIndex.end(), line->sectionIndex.begin(), line->sectionIndex.end());
        }
        // The length is read before the text is moved away, because the shift below needs it.
        const auto length = std::int32_t(joined.text.size());
        lines.push_back(SectionedText::fromLine(std::move(joined.text), std::move(joined.sectionIndex), current));
        // Makes the start indexes relative to the next line. If a section started at 0 and this
        // line took 3 units, it now starts at -3, so unit 0 of the next line reads position 3.
        for (auto& section : current) {
            section.startIndex -= length;
        }
    };

    const auto& units = text.rawText();
    const auto& indexes = text.sectionIndexes();
    std::size_t start = 0;
    while (start < units.size()) {
        const std::uint16_t type = text.sectionAt(start).glyphType;
        std::size_t end = start + 1;
        while (end < units.size() && text.sectionAt(end).glyphType == type) {
            ++end;
        }
        // The run keeps its section indexes next to its units, so the bidi split can hand both
        // back together.
        IndexedText run{
            units.substr(start, end - start),
            std::vector<std::uint8_t>(indexes.begin() + std::ptrdiff_t(start), indexes.begin() + std::ptrdiff_t(end))};
        if (type == 0) {
            // The breaks are chosen on the run alone, so their indexes count from the run's start,
            // as the split of the same run expects.
            const SectionedText runText = SectionedText::fromLine(run.text, run.sectionIndex, sections);
            const auto breaks = chooseLineBreaks(runText, spacing, maxWidth, glyphs, imagePositions, layoutTextSize);
            auto pieces = bidi.splitIndexedLines(run, breaks);
            // The last piece of a run stays open, since the next run may continue on the same
            // line. A trailing line feed closes it. For a run split in two without one, the first
            // piece ends a line and the second waits.
            const bool endsWithLineFeed = run.text.back() == u'\n';
            for (std::size_t p = 0; p < pieces.size(); ++p) {
                if (p + 1 < pieces.size() || endsWithLineFeed) {
                    emitLine(&pieces[p]);
                } else {
                    pending.push_back(std::move(pieces[p]));
                }
            }
        } else {
            pending.push_back(std::move(run));
        }
        start = end;
    }
    // Flushes what the last run left open; without this the end of the text would be lost.
    if (!pending.empty()) {
        emitLine(nullptr);
    }
    return lines;
}

}  // namespace

// The fraction is the share of the box that lies before the anchor: 0 puts the left or top edge on
// it, 1 the right or bottom edge. Values without a case of their own are centered.
std::pair<float, float> anchorFractions(SymbolAnchorType anchor) {
    switch (anchor) {
        case SymbolAnchorType::Left:
            return {0.0f, 0.5f};
        case SymbolAnchorType::Right:
            return {1.0f, 0.5f};
        case SymbolAnchorType::Top:
            return {0.5f, 0.0f};
        case SymbolAnchorType::Bottom:
            return {0.5f, 1.0f};
        case SymbolAnchorType::TopLeft:
            return {0.0f, 0.0f};
        case SymbolAnchorType::TopRight:
            return {1.0f, 0.0f};
        case SymbolAnchorType::BottomLeft:
            return {0.0f, 1.0f};
        case SymbolAnchorType::BottomRight:
            return {1.0f, 1.0f};
        case SymbolAnchorType::Center:
        default:
            return {0.5f, 0.5f};
    }
}

// Only the horizontal side counts, so Top, Bottom and Center all give centered lines.
TextJustifyType justifyForAnchor(SymbolAnchorType anchor) {
    switch (anchor) {
        case SymbolAnchorType::Left:
        case SymbolAnchorType::TopLeft:
        case SymbolAnchorType::BottomLeft:
            return TextJustifyType::Left;
        case SymbolAnchorType::Right:
        case SymbolAnchorType::TopRight:
        case SymbolAnchorType::BottomRight:
            return TextJustifyType::Right;
        default:
            return TextJustifyType::Center;
    }
}

// Works in two passes, since justification needs a finished line and anchoring needs all lines. A
// unit without an image or glyph metrics is left out and takes no space. The translation moves the
// returned box but is not added to the glyph positions.
ShapedText shapeText(const SectionedText& text, float maxWidth, float lineHeight, SymbolAnchorType textAnchor,
                     TextJustifyType textJustify, float spacing, const std::array<float, 2>& translate,
                     WritingMode writingMode, const DefaultBiDi& bidi, const GlyphsByFont& glyphs,
                     const GlyphAtlasPositions& glyphPositions, const ImagePositions& imagePositions,
                     float layoutTextSize, float layoutTextSizeAtBucketZoom, bool allowVerticalPlacement) {
    ShapedText shaping;
    // The box starts as a point at the translation and stays one when there are no lines.
    shaping.top = shaping.bottom = translate[1];
    shaping.left = shaping.right = translate[0];
    shaping.writingMode = writingMode;

    std::vector<SectionedText> lines =
        splitIntoLines(text, spacing, maxWidth, bidi, glyphs, imagePositions, layoutTextSize);

    const float justify =
        textJustify == TextJustifyType::Right ? 1.0f : (textJustify == TextJustifyType::Left ? 0.0f : 0.5f);

    float y = baselineOffset;
    float maxLineLength = 0;
    float maxLineHeight = 0;
    for (SectionedText& line : lines) {
        // Trimming comes before the scale is measured, so that large whitespace at a line's end
        // does not make the line taller.
        line.trim();
        const float lineMaxScale = float(line.maxScale());
        const float maxLineOffset = (lineMaxScale - 1.0f) * ONE_EM;
        float lineOffset = 0;
        float x = 0;
        // The entry is added before the empty check, so a blank line still has its place in the
        // result and moves y down by one unscaled line height.
        shaping.lines.emplace_back();
        ShapedLine& shapedLine = shaping.lines.back();
        auto& positioned = shapedLine.glyphs;
        if (line.empty()) {
            y += lineHeight;
            continue;
        }

        const auto& units = line.rawText();
        for (std::size_t i = 0; i < units.size(); ++i) {
            const char16_t unit = units[i];
            const std::uint32_t sectionIndex = line.sectionIndexes()[i];
            const TextSection& section = line.sectionAt(i);
            const float sectionScale = float(section.scale);

            bool horizontal;
            // Face glyphs stay horizontal in every writing mode. If vertical placement is allowed,
            // everything but breakable whitespace and Arabic letters is set vertically; otherwise
            // only units with an upright form are.
            if (writingMode == WritingMode::Horizontal || section.glyphType != 0) {
                horizontal = true;
            } else if (allowVerticalPlacement) {
                horizontal = util::isBreakableWhitespace(unit) || util::isArabicShapingChar(unit);
            } else {
                horizontal = !util::hasUprightVerticalForm(unit);
            }
            const bool vertical = !horizontal;

            ShapedGlyph glyph;
            // Glyph type 2 with unit 0x41 gives id 0x20041, the key for both the atlas and the
            // glyph lookup below.
            glyph.glyph = (GlyphId(section.glyphType) << 16) | unit;
            glyph.fontStackHash = section.fontStackHash;
            glyph.sectionIndex = sectionIndex;
            float scale;
            float lineBaseline;
            float xOffset = 0, yOffset = 0;
            float advance;

            if (section.imageID) {
                const auto image = imagePositions.find(*section.imageID);
                if (image == imagePositions.end()) {
                    continue;
                }
                shaping.hasImages = true;
                const auto size = image->second.displaySize();
                // Cancels the later scaling by text size, so the image keeps its display size. At
                // text size 16 the scale is 24 / 16 = 1.5, and a 20-pixel image takes 30 em units,
                // which are 20 pixels again.
                scale = sectionScale * ONE_EM / layoutTextSizeAtBucketZoom;
                const auto width = std::uint32_t(size[0]);
                const auto height = std::uint32_t(size[1]);
                // The metrics hold whole pixels, while the baseline and raise below use the exact
                // size. A vertical image advances by its height.
                glyph.metrics = {width, height, 1, -3, vertical ? height : width};
                glyph.rect = {image->second.paddedX, image->second.paddedY, image->second.paddedWidth,
                              image->second.paddedHeight};
                glyph.imageID = section.imageID;
                advance = float(glyph.metrics.advance);
                lineBaseline = maxLineOffset + (ONE_EM - size[1] * scale);
                // How far the image exceeds the line's largest text. A 30-unit image on a line of
                // scale 1 gives 6; its baseline shift is 24 - 30 = -6, and adding the line offset
                // later brings it back to 0.
                const float raise = (horizontal ? size[1] : size[0]) * scale - ONE_EM * lineMaxScale;
                if (raise > 0) {
                    lineOffset = std::max(lineOffset, raise);
                }
            } else {
                // A font stack with no atlas entry drops the unit, even if the glyph map has it.
                // If only the single glyph is absent from the atlas, its metrics come from the
                // glyph map and its rectangle stays zero, so it still takes up space.
                const auto font = glyphPositions.find(section.fontStackHash);
                if (font == glyphPositions.end()) {
                    continue;
                }
                const auto position = font->second.find(glyph.glyph);
                if (position != font->second.end()) {
                    glyph.rect = {position->second.x, position->second.y, position->second.width,
                                  position->second.height};
                    glyph.metrics = position->second.metrics;
                } else {
                    const auto stack = glyphs.find(section.fontStackHash);
                    if (stack == glyphs.end()) {
                        continue;
                    }
                    const auto found = stack->second.find(glyph.glyph);
                    if (found == stack->second.end() || !found->second) {
                        continue;
                    }
                    glyph.metrics = found->second->metrics;
                }
                scale = sectionScale;
                // Moves smaller text down to match the largest on the line: scale 1 beside scale 2
                // is lowered by 24.
                lineBaseline = (lineMaxScale - sectionScale) * ONE_EM;
                advance = float(glyph.metrics.advance);
                // The comparison is signed because the start index can be negative after earlier
                // lines were cut. Units outside the positions keep the font's own advance.
                if (section.positions && std::int64_t(i) >= section.startIndex &&
                    std::size_t(std::int64_t(i) - section.startIndex) < section.positions->size()) {
                    const PreShapedGlyph& p = (*section.positions)[std::size_t(std::int64_t(i) - section.startIndex)];
                    xOffset = scale * p.x;
                    yOffset = scale * p.y;
                    advance = p.advance;
                }
            }
            glyph.scale = scale;

            if (horizontal) {
                if (section.imageID) {
                    glyph.x = x;
                    glyph.y = y + lineBaseline;
                } else {
                    // A glyph with almost no advance is pulled back over the spacing that followed
                    // the previous glyph, so it stays attached to it. It moves the pen by nothing,
                    // not even the spacing.
                    glyph.x = x + xOffset - (advance < 0.01f ? spacing : 0.0f);
                    glyph.y = y + lineBaseline + yOffset;
                }
                if (advance > 0.01f) {
                    x += advance * scale + spacing;
                }
            } else {
                glyph.x = x;
                glyph.y = y + lineBaseline;
                glyph.vertical = true;
                // Vertical text advances by a full em whatever the glyph's own metrics say: 24 at
                // scale 1, plus spacing. Images use their own advance.
                x += (section.imageID ? advance : ONE_EM) * scale + spacing;
                shaping.verticalizable = true;
            }
            positioned.push_back(std::move(glyph));
        }

        if (!positioned.empty()) {
            // The spacing after the last glyph does not belong to the line's width. A line whose
            // units were all dropped adds no width.
            maxLineLength = std::max(x - spacing, maxLineLength);
            if (justify != 0 || lineOffset != 0) {
                const ShapedGlyph& last = positioned.back();
                // Puts the justified point of the line at x = 0. If the last glyph is at 40 with
                // advance 10, right justification shifts by 50 and centering by 25.
                const float lineShift = justify * (last.x + last.scale * float(last.metrics.advance));
                for (auto& glyph : positioned) {
                    glyph.x -= lineShift;
                    glyph.y += lineOffset;
                }
            }
        }
        shapedLine.lineOffset = std::max(lineOffset, maxLineOffset);
        // Scale multiplies the line height, and an image's excess is added on top: height 30 at
        // scale 1 with a raise of 6 gives 36.
        const float currentLineHeight = lineHeight * lineMaxScale + lineOffset;
        maxLineHeight = std::max(maxLineHeight, currentLineHeight);
        y += currentLineHeight;
    }

    const float blockHeight = lines.empty() ? 0.0f : y - baselineOffset;
    const auto [horizontalAlign, verticalAlign] = anchorFractions(textAnchor);
    // Lines are justified around 0, so this moves the block from the justified point to the
    // anchor. For right-justified lines, a center anchor and a width of 100, the shift is 50 and
    // the block spans -50 to 50.
    const float shiftX = (justify - horizontalAlign) * maxLineLength;
    // If the tallest line has the plain line height, the number of lines is enough: two lines of
    // 30 centered shift by (0.5 - 1) * 30 = -15. Otherwise the real block height is used: for 75
    // centered, the shift is 17 - 37.5 = -20.5, which puts the first line's y at -37.5, the top of
    // the block.
    const float shiftY = maxLineHeight == lineHeight ? (0.5f - verticalAlign * float(lines.size())) * lineHeight
                                                     : -baselineOffset - verticalAlign * blockHeight;
    for (auto& line : shaping.lines) {
        for (auto& glyph : line.glyphs) {
            glyph.x += shiftX;
            glyph.y += shiftY;
        }
    }
    // The box uses the block height and the widest line, not the glyph outlines. A centered block
    // of height 60 without translation runs from -30 to 30.
    shaping.top += -verticalAlign * blockHeight;
    shaping.bottom = shaping.top + blockHeight;
    shaping.left += -horizontalAlign * maxLineLength;
    shaping.right = shaping.left + maxLineLength;
    return shaping;
}

}  // namespace vdr
