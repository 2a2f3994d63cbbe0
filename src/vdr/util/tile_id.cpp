/*
 * Orders and prints tile ids and names tile actions, the order coming from the ids' own operator
 * and the names from a small table.
 */
#include <vdr/util/tile_id.hpp>

#include <vdr/util/string.hpp>

namespace vdr {

int compareCanonicalTileIDs(const CanonicalTileID& a, const CanonicalTileID& b) {
    if (a < b)
        return -1;
    if (b < a)
        return 1;
    return 0;
}

// The zoom is widened because its byte type is a character type; z 3, x 5, y 2 give "3/5/2".
std::string toString(const CanonicalTileID& id) {
    return util::toString(std::uint32_t(id.z)) + "/" + util::toString(id.x) + "/" + util::toString(id.y);
}

std::string toString(const OverscaledTileID& id) {
    return toString(id.canonical) + "=>" + util::toString(std::uint32_t(id.overscaledZ));
}

namespace {
struct ActionName {
    TileAction action;
    const char* name;
};
// A new TileAction needs a row here too: the lookup goes by value, not by position, and finds no
// name without one.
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

const char* tileActionName(TileAction action) {
    for (const auto& entry : actionNames) {
        if (entry.action == action)
            return entry.name;
    }
    return "";
}

}  // namespace vdr
