/*
 * Reads a label's sections in display order to give its plain text, test it for emptiness, or lay
 * it out as a nested value.
 */
#include <vdr/style/expression/formatted.hpp>

namespace vdr::style {

std::string Formatted::toString() const {
    std::string result;
    for (const auto& section : sections)
        result += section.text;
    return result;
}

bool Formatted::isEmpty() const {
    for (const auto& section : sections) {
        if (!section.text.empty())
            return false;
        // An image section is built with empty text, so its image alone decides here; an image
        // that is itself empty does not count as content.
        if (section.image && !section.image->empty())
            return false;
    }
    return true;
}

FeatureValue Formatted::toSectionsValue() const {
    FeatureValueArray list;
    list.reserve(sections.size());
    for (const auto& section : sections) {
        PropertyMap entry;
        entry.emplace("text", FeatureValue(section.text));
        // Unset options get a default value and are not left out, so an entry has the same five
        // keys for text and for images.
        entry.emplace("scale", section.fontScale ? FeatureValue(*section.fontScale) : FeatureValue());
        entry.emplace("fontStack",
                      section.fontStack ? FeatureValue(joinFontStack(*section.fontStack)) : FeatureValue());
        entry.emplace("textColor", section.textColor ? section.textColor->toObject() : FeatureValue());
        entry.emplace("image", section.image ? section.image->toValue() : FeatureValue());
        list.emplace_back(std::move(entry));
    }
    return PropertyMap{{"sections", FeatureValue(std::move(list))}};
}

}  // namespace vdr::style
