/*
 * Implements the state and reporting that concrete tiles share. Actions and changes go straight to
 * the observer chosen at construction, and dumpDebugLogs writes the tile's flags to the log.
 */
#include <vdr/tile/tile.hpp>

#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/tile/tile_observer.hpp>
#include <vdr/util/logging.hpp>

#include <utility>

namespace vdr {

namespace {

const char* kindName(Tile::Kind kind) {
    switch (kind) {
        case Tile::Kind::Geometry:
            return "Geometry";
        case Tile::Kind::Raster:
            return "Raster";
        case Tile::Kind::RasterDEM:
            return "RasterDEM";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "Unknown";
}

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

}  // namespace

// The tile keeps a reference to the observer, which therefore has to outlive it; a null pointer
// selects the shared do-nothing observer.
Tile::Tile(Kind kind_, OverscaledTileID id_, std::string sourceID_, TileStatusObserver* observer_)
    : kind(kind_),
      id(id_),
      sourceID(std::move(sourceID_)),
      observer(observer_ ? *observer_ : nullTileStatusObserver()) {}

Tile::~Tile() = default;

void Tile::reportTileAction(TileAction action) {
    observer.onTileAction(id, sourceID, action);
}

// The flag is set first, so the observer already sees it when called.
void Tile::markCacheTried() {
    cacheTried = true;
    observer.onTileChanged(*this);
}

void Tile::dumpDebugLogs() const {
    auto info = [](const std::string& text) { Logger::record(LogSeverity::Info, LogEvent::General, text); };
    info(std::string("Tile::Kind: ") + kindName(kind));
    info("Tile::id: " + toString(id));
    info(std::string("Tile::renderable: ") + yesNo(renderable));
    info(std::string("Tile::complete: ") + yesNo(isComplete()));
    info(std::string("Tile::loaded: ") + yesNo(loaded));
}

}  // namespace vdr
