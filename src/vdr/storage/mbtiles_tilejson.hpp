#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vdr {

// One row of an MBTiles archive's metadata table: name, value.
using MBTilesMetadataRow = std::pair<std::string, std::string>;

// The TileJSON document that an "mbtiles://" source URL is answered with, made
// from the archive's metadata rows in table order. tileZoomRange runs the
// archive's MIN/MAX zoom query (empty texts for no tiles) and is asked only when
// minzoom or maxzoom is missing. Nothing when "bounds" does not hold 4 numbers;
// minzoom, maxzoom and scale texts that are not numbers throw the standard
// conversions' exceptions.
std::optional<std::string> makeMBTilesTileJSON(
    const std::string& url, const std::vector<MBTilesMetadataRow>& metadata,
    const std::function<std::pair<std::string, std::string>()>& tileZoomRange);

}  // namespace vdr
