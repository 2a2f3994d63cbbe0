/*
 * Provides one shared observer with empty callbacks, built on the first call, so that a tile can
 * report without checking for null.
 */
#include <vdr/tile/tile_observer.hpp>

namespace vdr {

namespace {
class NullTileStatusObserver final : public TileStatusObserver {
public:
    void onTileChanged(Tile&) override {}
    void onTileError(Tile&, std::exception_ptr) override {}
    void onTileAction(OverscaledTileID, std::string, TileAction) override {}
};
}  // namespace

TileStatusObserver& nullTileStatusObserver() {
    static NullTileStatusObserver observer;
    return observer;
}

}  // namespace vdr
