/*
 * Gives tile ids a three-way comparison and a text form, and tile actions their names.
 */
#include <vdr/tile/tile_id.hpp>

namespace vdr {

// Built on operator< alone, so two ids count as equal when neither sorts before the other.
int compareCanonicalTileIDs(const CanonicalTileID& a, const CanonicalTileID& b) {
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;
}

std::string toString(const CanonicalTileID& id) {
    return std::to_string(unsigned(id.z)) + "/" + std::to_string(id.x) + "/" + std::to_string(id.y);
}

// Zoom 5, x 3, y 7 at overscaled zoom 6 gives "5/3/7=>6". The wrap is left out, so copies of a
// tile in different worlds print alike.
std::string toString(const OverscaledTileID& id) {
    return toString(id.canonical) + "=>" + std::to_string(unsigned(id.overscaledZ));
}

namespace {
struct ActionName {
    TileAction action;
    const char* name;
};
constexpr ActionName actionNames[] = {
    {TileAction::RequestedFromCache, "RequestedFromCache"},
    {TileAction::RequestedFromNetwork, "RequestedFromNetwork"},
    {TileAction::LoadFromNetwork, "LoadFromNetwork"},
    {TileAction::LoadFromCache, "LoadFromCache"},
    {TileAction::StartParse, "StartParse"},
    {TileAction::EndParse, "EndParse"},
    {TileAction::Error, "Error"},
    {TileAction::Cancelled, "Cancelled"},
    {TileAction::NullOp, "NullOp"},
};
}  // namespace

// An action that is not in the table reaches the last return, so the result is never null.
const char* tileActionName(TileAction action) {
    for (const auto& entry : actionNames) {
        if (entry.action == action) return entry.name;
    }
    return "";
}

}  // namespace vdr
