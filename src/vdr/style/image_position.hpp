#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vdr {

// Where an icon or pattern sits in the icon atlas.
struct ImagePosition {
    std::uint16_t paddedX = 0;
    std::uint16_t paddedY = 0;
    std::uint32_t version = 0;

    friend bool operator==(const ImagePosition&, const ImagePosition&) = default;
};

using ImagePositions = std::unordered_map<std::string, ImagePosition>;

// Per layer id: the pattern images a feature uses, by property.
using PatternLayerMap = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

}  // namespace vdr
