#pragma once

#include <vdr/style/font_face.hpp>
#include <vdr/style/shaping_results.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/font_stack.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

struct TextSection {
    double scale = 1.0;
    FontStack fontStack;
    std::uint32_t fontStackHash = 0;
    // The high half of the glyph ids of this section's code units.
    std::uint16_t glyphType = 0;
    std::shared_ptr<const PreShapedGlyphs> positions;
    // The index in the text of the code unit that positions[0] belongs to.
    std::int32_t startIndex = 0;
    // Set on the section that holds the last run of a formatted section.
    bool lastRun = false;
    std::optional<std::string> imageID;
    std::optional<Color> textColor;
};

// A label's text in UTF-16 with the section of every code unit. Section
// indexes are bytes, so a text holds at most 256 sections.
class SectionedText {
public:
    static constexpr std::size_t maxSections = 256;

    void addTextSection(const std::u16string& text, double scale, const FontStack& fontStack, std::uint16_t glyphType,
                        bool lastRun, const std::optional<Color>& textColor = std::nullopt);
    void addPositionedTextSection(const std::u16string& text, double scale, const FontStack& fontStack,
                                  std::uint16_t glyphType, bool lastRun, const std::optional<Color>& textColor,
                                  std::shared_ptr<const PreShapedGlyphs> positions);
    // The image takes the next private-use code point (U+E000 to U+F8FF).
    void addImageSection(const std::string& imageID);

    // Throws std::out_of_range past the text.
    const TextSection& sectionAt(std::size_t index) const;
    double maxScale() const;
    void trim();
    void verticalizePunctuation();
    bool allowsVerticalWritingMode();

    const std::u16string& rawText() const { return text_; }
    const std::vector<std::uint8_t>& sectionIndexes() const { return sectionIndex_; }
    const std::vector<TextSection>& sections() const { return sections_; }
    std::vector<TextSection>& sections() { return sections_; }
    std::size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    bool hasFaceSections() const { return hasFaceSections_; }
    bool shaped() const { return shaped_; }
    void setShaped(bool shaped) { shaped_ = shaped; }

    // One line cut from a text by shaping, with a copy of the text's sections.
    static SectionedText fromLine(std::u16string text, std::vector<std::uint8_t> sectionIndexes,
                                  std::vector<TextSection> sections);

private:
    // False, with a warning, when the section indexes are used up.
    bool acceptSection();

    std::u16string text_;
    std::vector<std::uint8_t> sectionIndex_;
    std::vector<TextSection> sections_;
    std::optional<bool> verticalWritingMode_;
    std::uint16_t imageSectionID_ = 0;
    bool shaped_ = false;
    bool hasFaceSections_ = false;
};

// The glyph type that draws a code unit: the first font of the stack whose face covers it.
std::uint16_t glyphTypeOf(char16_t codeUnit, const FontStack& fontStack,
                          const std::shared_ptr<const FontFaces>& fontFaces, std::uint16_t previousType);

}  // namespace vdr
