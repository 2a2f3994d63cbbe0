#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/util/chrono.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vdr {

// Line geometry, in tile units, of a short text telling a tile's id and load
// state and, on request, its modification and expiry times. Drawn with a
// built-in stroke font, so no glyphs or images are needed. Made and drawn on
// the render thread.
class TileDebugGeometry {
public:
    // Debug-option bits the text answers.
    static constexpr std::uint32_t parseStatus = 4;
    static constexpr std::uint32_t timestamps = 8;

    TileDebugGeometry(const OverscaledTileID& id, bool renderable, bool complete, std::optional<Timestamp> modified,
                      std::optional<Timestamp> expires, std::uint32_t debugMode, std::string suffix);

    const bool renderable;
    const bool complete;
    const std::optional<Timestamp> modified;
    const std::optional<Timestamp> expires;
    const std::uint32_t debugMode;
    const std::string suffix;

    // Shared with the drawables that show them.
    std::shared_ptr<gfx::VertexVector2S> vertices = std::make_shared<gfx::VertexVector2S>();
    // Taken in pairs, one line each.
    std::shared_ptr<gfx::IndexVector> indices = std::make_shared<gfx::IndexVector>();
    DrawSegmentList segments;

private:
    void addText(const std::string& text, double baseline);
};

}  // namespace vdr
