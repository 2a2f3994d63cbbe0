#pragma once

#include <vdr/style/image.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace vdr {

// Where an icon or pattern sits in the icon atlas, with what layout needs of
// its image. The padded rectangle has one pixel of padding on every side.
struct ImagePosition {
    std::uint16_t paddedX = 0;
    std::uint16_t paddedY = 0;
    std::uint32_t version = 0;
    std::uint16_t paddedWidth = 0;
    std::uint16_t paddedHeight = 0;
    float pixelRatio = 1.0f;
    style::ImageStretches stretchX;
    style::ImageStretches stretchY;
    std::optional<style::ImageContent> content;
    std::optional<style::TextFit> textFitWidth;
    std::optional<style::TextFit> textFitHeight;

    // Width and height in layout pixels.
    std::array<float, 2> displaySize() const {
        return {float(paddedWidth - 2) / pixelRatio, float(paddedHeight - 2) / pixelRatio};
    }

    friend bool operator==(const ImagePosition&, const ImagePosition&) = default;
};

using ImagePositions = std::unordered_map<std::string, ImagePosition>;

// Per layer id: the pattern images a feature uses, by property.
using PatternLayerMap = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

}  // namespace vdr
