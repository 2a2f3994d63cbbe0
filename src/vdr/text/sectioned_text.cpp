/*
 * Builds a label's text as a UTF-16 string beside a byte vector that names the section of every
 * code unit. The add calls append a section first and its code units after, and the two sequences
 * must keep equal length because lookups go through both. Trimming cuts both and shifts each
 * section's start index, so pre-shaped positions still match their code units. Shaping cuts the
 * text into lines and rebuilds each one as a smaller text that carries all the sections.
 */
#include <vdr/text/sectioned_text.hpp>

#include <vdr/util/i18n.hpp>
#include <vdr/util/logging.hpp>

#include <algorithm>

namespace vdr {

namespace {

constexpr char16_t firstImageCodePoint = 0xE000;
constexpr char16_t lastImageCodePoint = 0xF8FF;

bool isTrimmedWhitespace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

}  // namespace

// The index of a new section is its position cast to a byte, so 255 is the last one that fits.
// Callers must ask before they change any state, so that a refused section leaves the text as it
// was.
bool SectionedText::acceptSection() {
    if (sections_.size() >= maxSections) {
        // Section indexes are bytes: a further section would alias section 0.
        logMessage(LogSeverity::Warning, LogEvent::Style, "Exceeded maximum number of sections in a label.");
        return false;
    }
    return true;
}

void SectionedText::addTextSection(const std::u16string& text, double scale, const FontStack& fontStack,
                                   std::uint16_t glyphType, bool lastRun, const std::optional<Color>& textColor) {
    addPositionedTextSection(text, scale, fontStack, glyphType, lastRun, textColor, nullptr);
}

void SectionedText::addPositionedTextSection(const std::u16string& text, double scale, const FontStack& fontStack,
                                             std::uint16_t glyphType, bool lastRun,
                                             const std::optional<Color>& textColor,
                                             std::shared_ptr<const PreShapedGlyphs> positions) {
    if (!acceptSection()) {
        return;
    }
    TextSection section;
    section.scale = scale;
    section.fontStack = fontStack;
    section.fontStackHash = hashFontStack(fontStack);
    section.glyphType = glyphType;
    section.lastRun = lastRun;
    section.textColor = textColor;
    // The start index is the text length before this section's units are appended, so it has to be
    // read ahead of the append. After "abc" it is 3, and code unit 3 maps to the first position.
    if (positions) {
        section.positions = std::move(positions);
        section.startIndex = std::int32_t(text_.size());
    }
    sections_.push_back(std::move(section));
    const auto index = std::uint8_t(sections_.size() - 1);
    text_ += text;
    // Resizing fills just the new entries with this section's index. An empty string still uses up
    // a section but adds no entries.
    sectionIndex_.resize(text_.size(), index);
    // The cached answer covered the old text, so the next query has to scan again.
    verticalWritingMode_.reset();
    if (glyphType != 0) {
        hasFaceSections_ = true;
    }
}

void SectionedText::addImageSection(const std::string& imageID) {
    if (imageSectionID_ > lastImageCodePoint || imageSectionID_ == lastImageCodePoint) {
        // The counter stays past the last code point: every later image is refused too.
        imageSectionID_ = std::uint16_t(lastImageCodePoint + 1);
        logMessage(LogSeverity::Warning, LogEvent::Style, "Exceeded maximum number of images in a label.");
        return;
    }
    if (!acceptSection()) {
        return;
    }
    // Zero means no image has been added yet. The first image gets U+E000 and the second U+E001;
    // the counter moves after the section check, so a refused image uses up no code point.
    imageSectionID_ = imageSectionID_ == 0 ? firstImageCodePoint : std::uint16_t(imageSectionID_ + 1);
    text_.push_back(char16_t(imageSectionID_));
    TextSection section;
    section.lastRun = true;
    section.imageID = imageID;
    sections_.push_back(std::move(section));
    sectionIndex_.push_back(std::uint8_t(sections_.size() - 1));
    verticalWritingMode_.reset();
}

const TextSection& SectionedText::sectionAt(std::size_t index) const {
    return sections_.at(sectionIndex_.at(index));
}

// Goes through the code units rather than the sections, so on a cut line the sections it does not
// use have no influence. The result is 0 for an empty text.
double SectionedText::maxScale() const {
    double result = 0;
    for (const std::uint8_t index : sectionIndex_) {
        result = std::max(result, sections_.at(index).scale);
    }
    return result;
}

void SectionedText::trim() {
    const std::size_t n = text_.size();
    std::size_t begin = 0;
    // Whitespace drawn by a font face is kept, so trimming stops at it.
    while (begin < n && isTrimmedWhitespace(text_[begin]) && sectionAt(begin).glyphType == 0) {
        ++begin;
    }
    if (begin == n) {
        for (auto& section : sections_) {
            section.startIndex = 0;
        }
        text_.clear();
        sectionIndex_.clear();
        return;
    }
    std::size_t end = n;
    while (end > begin && isTrimmedWhitespace(text_[end - 1]) && sectionAt(end - 1).glyphType == 0) {
        --end;
    }
    // Positions are looked up relative to the start index, so it moves with the removed prefix.
    // With two leading spaces cut, a start of 5 becomes 3, and a start of 0 becomes -2.
    for (auto& section : sections_) {
        section.startIndex -= std::int32_t(begin);
    }
    text_ = text_.substr(begin, end - begin);
    sectionIndex_ = std::vector<std::uint8_t>(sectionIndex_.begin() + std::ptrdiff_t(begin),
                                              sectionIndex_.begin() + std::ptrdiff_t(end));
}

void SectionedText::verticalizePunctuation() {
    std::u16string vertical = util::verticalizePunctuation(text_);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        // Units of face sections are restored, since the unit is half of the glyph id and a
        // replacement would select another glyph.
        if (sectionAt(i).glyphType != 0) {
            vertical[i] = text_[i];
        }
    }
    text_ = std::move(vertical);
}

bool SectionedText::allowsVerticalWritingMode() {
    // The scan runs once and stops at the first type-0 unit with an upright form; adding a section
    // clears the stored answer.
    if (!verticalWritingMode_) {
        bool allows = false;
        for (std::size_t i = 0; i < text_.size() && !allows; ++i) {
            allows = sectionAt(i).glyphType == 0 && util::hasUprightVerticalForm(text_[i]);
        }
        verticalWritingMode_ = allows;
    }
    return *verticalWritingMode_;
}

// The start indexes are taken as given, so the caller must already have made them relative to this
// line.
SectionedText SectionedText::fromLine(std::u16string text, std::vector<std::uint8_t> sectionIndexes,
                                      std::vector<TextSection> sections) {
    SectionedText line;
    line.text_ = std::move(text);
    line.sectionIndex_ = std::move(sectionIndexes);
    line.sections_ = std::move(sections);
    for (const auto& section : line.sections_) {
        line.hasFaceSections_ = line.hasFaceSections_ || section.glyphType != 0;
    }
    return line;
}

// Font stack order decides before face order, and a named face that does not cover the unit lets
// the search go on. Ranges include both ends; 0 means that no face applies.
std::uint16_t glyphTypeOf(char16_t codeUnit, const FontStack& fontStack,
                          const std::shared_ptr<const FontFaces>& fontFaces, std::uint16_t previousType) {
    if (!fontFaces) {
        return 0;
    }
    // A variation selector takes the type of the unit before it, which keeps both in one run when
    // the text is split by type.
    if (util::isVariationSelector(codeUnit)) {
        return previousType;
    }
    for (const std::string& name : fontStack) {
        for (const FontFace& face : *fontFaces) {
            if (face.name != name) {
                continue;
            }
            for (const auto& [first, last] : face.ranges) {
                if (first <= codeUnit && codeUnit <= last) {
                    return face.type;
                }
            }
        }
    }
    return 0;
}

}  // namespace vdr
