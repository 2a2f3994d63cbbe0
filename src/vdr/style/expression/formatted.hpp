#pragma once

#include <vdr/style/expression/resolved_image.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/feature.hpp>
#include <vdr/util/font_stack.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vdr::style {

// One run of a label: styled text, or an inline image.
struct FormattedSection {
    FormattedSection(std::string text_, std::optional<double> fontScale_, std::optional<FontStack> fontStack_,
                     std::optional<Color> textColor_)
        : text(std::move(text_)),
          fontScale(std::move(fontScale_)),
          fontStack(std::move(fontStack_)),
          textColor(std::move(textColor_)) {}
    explicit FormattedSection(ResolvedImage image_) : image(std::move(image_)) {}

    std::string text;
    std::optional<ResolvedImage> image;
    std::optional<double> fontScale;
    std::optional<FontStack> fontStack;
    std::optional<Color> textColor;

    friend bool operator==(const FormattedSection&, const FormattedSection&) = default;
};

// A label made of sections in display order.
class Formatted {
public:
    Formatted() = default;
    Formatted(const char* text) { sections.emplace_back(std::string(text), std::nullopt, std::nullopt, std::nullopt); }
    explicit Formatted(std::vector<FormattedSection> sections_) : sections(std::move(sections_)) {}

    // The section texts joined; image sections add nothing.
    std::string toString() const;
    // No non-empty text and no named image.
    bool isEmpty() const;
    // {"sections": [{"text", "scale", "fontStack", "textColor", "image"}, ...]}
    FeatureValue toSectionsValue() const;

    friend bool operator==(const Formatted&, const Formatted&) = default;

    std::vector<FormattedSection> sections;
};

}  // namespace vdr::style
