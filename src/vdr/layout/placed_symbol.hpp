#pragma once

#include <vdr/util/style_types.hpp>
#include <vdr/util/tile_geometry.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vdr {

// One glyph run or icon of a quad buffer. The layout fills the first part;
// placement writes hidden, crossTileID, placedOrientation and angle.
struct PlacedSymbol {
    // Tile units.
    std::array<float, 2> anchorPoint{};
    // The line segment the anchor lies on.
    std::uint32_t segment = 0;
    float lowerSize = 0;
    float upperSize = 0;
    std::array<float, 2> lineOffset{};
    // Bits: horizontal 1, vertical 2.
    std::uint8_t writingModes = 0;
    TilePointList line;
    std::vector<float> tileDistances;
    // One per quad: the quad count is its length.
    std::vector<float> glyphOffsets;
    bool hidden = false;
    std::uint32_t vertexStartIndex = 0;
    std::uint32_t crossTileID = 0;
    std::optional<style::TextWritingModeType> placedOrientation;
    float angle = 0;
    // For text runs: the icon placed together with them.
    std::optional<std::uint32_t> placedIconIndex;
};

}  // namespace vdr
