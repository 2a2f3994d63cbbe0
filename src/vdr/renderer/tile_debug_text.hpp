#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/segment.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/util/chrono.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vdr {

// What a render tile's debug text tells: line geometry in tile units (indices
// taken in pairs, one line each) made for one state of the tile. Made and
// drawn on the render thread.
struct TileDebugText {
    struct State {
        bool renderable = false;
        // Loaded and nothing pending.
        bool complete = false;
        std::optional<Timestamp> modified;
        std::optional<Timestamp> expires;
        std::uint32_t debugMode = 0;

        friend bool operator==(const State&, const State&) = default;
    };
    // The text of a tile; the suffix (the source's id) ends its status line.
    using Maker =
        std::function<std::unique_ptr<TileDebugText>(const OverscaledTileID&, const State&, const std::string& suffix)>;

    // Replaces the built-in stroke-font text (null restores it), so a test can count what is made.
    static void setMaker(Maker maker);
    static std::unique_ptr<TileDebugText> make(const OverscaledTileID& id, const State& state,
                                               const std::string& suffix);

    State state;
    std::shared_ptr<gfx::VertexVector2S> vertices = std::make_shared<gfx::VertexVector2S>();
    std::shared_ptr<gfx::IndexVector> indices = std::make_shared<gfx::IndexVector>();
    gfx::SegmentVector segments;
};

}  // namespace vdr
