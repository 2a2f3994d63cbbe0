/*
 * Chooses where to wrap a label so that its lines come out close to one target width.
 * chooseLineBreaks measures the text, derives the target, then walks the units and scores each
 * possible break with scoreBreak, which links it to the cheapest earlier one. Following those
 * links back from the end of the text yields the breaks.
 */
#include <vdr/text/line_breaking.hpp>

#include <vdr/text/sectioned_text.hpp>
#include <vdr/util/i18n.hpp>
#include <vdr/util/saturating_cast.hpp>

#include <cmath>
#include <vector>

namespace vdr {

namespace {

constexpr float oneEm = 24.0f;

// An image's width is scaled from layout size to the 24-unit em: 20 wide at scale 1 and text size
// 16 gives 20 * 24 / 16 = 30, plus spacing. Missing images, fonts and glyphs take no room, not
// even spacing.
float breakAdvance(char16_t codeUnit, const TextSection& section, const GlyphsByFont& glyphs,
                   const ImagePositions& imagePositions, float layoutTextSize, float spacing) {
    if (section.imageID) {
        const auto image = imagePositions.find(*section.imageID);
        if (image == imagePositions.end()) {
            return 0;
        }
        return image->second.displaySize()[0] * float(section.scale) * oneEm / layoutTextSize + spacing;
    }
    const auto font = glyphs.find(section.fontStackHash);
    if (font == glyphs.end()) {
        return 0;
    }
    const auto glyph = font->second.find((GlyphId(section.glyphType) << 16) | codeUnit);
    if (glyph == font->second.end() || !glyph->second) {
        return 0;
    }
    return float(glyph->second->metrics.advance * section.scale) + spacing;
}

// prior indexes the candidate list, while index is a position in the text.
struct Candidate {
    std::size_t index;
    float x;
    int prior;  // -1: none
    float badness;
};

// Squared distance from the target, moved by the squared penalty: width 100 for target 80 gives
// 400, or 2900 with penalty 50. A last line ignores the penalty and favours being short: 200 at
// width 60 but 800 at width 100.
float lineBadness(float width, float target, float penalty, bool lastBreak) {
    const float r = (width - target) * (width - target);
    if (lastBreak) {
        return width < target ? r / 2 : r * 2;
    }
    return penalty < 0 ? r - penalty * penalty : r + penalty * penalty;
}

// A break looks back at most this many candidates for its prior: a label of
// thousands of words (outside input can be megabytes) would otherwise cost
// the square of its length. A line that holds more break opportunities than
// this is far beyond any width a label is given.
constexpr std::size_t maxPriorCandidates = 1024;

void scoreBreak(std::vector<Candidate>& candidates, std::size_t index, float x, float target, float penalty,
                bool lastBreak) {
    // Starts from the case of no earlier break, a first line running from 0 to x; ties go to the
    // later candidate.
    int prior = -1;
    float best = lineBadness(x, target, penalty, lastBreak);
    const std::size_t first = candidates.size() > maxPriorCandidates ? candidates.size() - maxPriorCandidates : 0;
    for (std::size_t p = first; p < candidates.size(); ++p) {
        const float b = lineBadness(x - candidates[p].x, target, penalty, lastBreak) + candidates[p].badness;
        if (b <= best) {
            prior = int(p);
            best = b;
        }
    }
    candidates.push_back({index, x, prior, best});
}

// A newline's large negative value is squared and subtracted, which outweighs ordinary costs and
// all but forces that break.
float breakPenalty(char16_t codeUnit, char16_t next, bool ideographicBreak, bool serverBreakPoints) {
    float penalty = codeUnit == u'\n' ? -10000.0f : 0.0f;
    if (codeUnit == u'(' || codeUnit == 0xFF08) {
        penalty += 50;
    }
    if (next == u')' || next == 0xFF09) {
        penalty += 50;
    }
    if (ideographicBreak && serverBreakPoints) {
        penalty += 150;
    }
    return penalty;
}

}  // namespace

std::set<std::size_t> chooseLineBreaks(const SectionedText& text, float spacing, float maxWidth,
                                       const GlyphsByFont& glyphs, const ImagePositions& imagePositions,
                                       float layoutTextSize) {
    const std::u16string& units = text.rawText();
    const std::size_t n = units.size();
    if (maxWidth == 0 || n == 0) {
        return {};
    }
    float totalWidth = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const TextSection& section = text.sectionAt(i);
        if (section.glyphType == 0) {
            totalWidth += breakAdvance(units[i], section, glyphs, imagePositions, layoutTextSize, spacing);
        }
    }
    // Style values reach this unbounded (a letter spacing of 1e30 ems): the count saturates.
    const int lineCount = std::max(1, util::saturatingCast<int>(std::ceil(totalWidth / maxWidth)));
    // A total of 500 with maxWidth 240 gives 3 lines and a target near 167, not 240, so lines come
    // out even.
    const float target = totalWidth / float(lineCount);
    const bool serverBreakPoints = units.find(u'\u200B') != std::u16string::npos;

    std::vector<Candidate> candidates;
    float x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t unit = units[i];
        const TextSection& section = text.sectionAt(i);
        // Whitespace does not widen the line it ends.
        if (!util::isBreakableWhitespace(unit)) {
            x += breakAdvance(unit, section, glyphs, imagePositions, layoutTextSize, spacing);
        }
        if (i + 1 < n) {
            const bool ideographic = util::allowsIdeographicBreak(unit);
            if (ideographic || section.imageID || util::isWordBreakChar(unit)) {
                scoreBreak(candidates, i + 1, x, target,
                           breakPenalty(unit, units[i + 1], ideographic, serverBreakPoints), false);
            }
        }
    }
    scoreBreak(candidates, n, x, target, 0, true);

    std::set<std::size_t> breaks;
    // Each prior is smaller than its own position, so the walk ends; the set holds the breaks in
    // ascending order and includes n.
    for (int c = int(candidates.size()) - 1; c >= 0; c = candidates[std::size_t(c)].prior) {
        breaks.insert(candidates[std::size_t(c)].index);
    }
    return breaks;
}

}  // namespace vdr
