/*
 * Debug text comes from a replaceable maker if one is registered and returns something, and
 * otherwise from the built-in tile geometry. The maker sits in one process-wide atomic shared
 * pointer, so it can be replaced while another thread loads it.
 */
#include <vdr/renderer/tile_debug_text.hpp>

#include <vdr/renderer/buckets/tile_debug_geometry.hpp>

#include <atomic>

namespace vdr {

namespace {

std::atomic<std::shared_ptr<const TileDebugText::Maker>>& registeredMaker() {
    static std::atomic<std::shared_ptr<const TileDebugText::Maker>> maker;
    return maker;
}

}  // namespace

void TileDebugText::setMaker(Maker maker) {
    registeredMaker().store(maker ? std::make_shared<const Maker>(std::move(maker)) : nullptr,
                            std::memory_order_release);
}

std::unique_ptr<TileDebugText> TileDebugText::make(const OverscaledTileID& id, const State& state,
                                                   const std::string& suffix) {
    // The loaded shared pointer keeps the maker alive through the call even if setMaker() replaces
    // it meanwhile. A maker's text is returned as it is, so the maker must fill in its state
    // itself.
    if (auto maker = registeredMaker().load(std::memory_order_acquire))
        if (auto text = (*maker)(id, state, suffix))
            return text;
    TileDebugGeometry geometry(id, state.renderable, state.complete, state.modified, state.expires, state.debugMode,
                               suffix);
    auto text = std::make_unique<TileDebugText>();
    text->state = state;
    text->vertices = std::move(geometry.vertices);
    text->indices = std::move(geometry.indices);
    text->segments = std::move(geometry.segments);
    return text;
}

}  // namespace vdr
