/*
 * Keeps one process-wide callback in an atomic shared pointer: registering swaps the pointer, and
 * a bucket request loads it and calls through it.
 */
#include <vdr/layout/symbol_bucket_maker.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace vdr {

namespace {

std::atomic<std::shared_ptr<const SymbolBucketMaker>>& registered() {
    static std::atomic<std::shared_ptr<const SymbolBucketMaker>> maker;
    return maker;
}

}  // namespace

void setSymbolBucketMaker(SymbolBucketMaker maker) {
    registered().store(std::make_shared<const SymbolBucketMaker>(std::move(maker)), std::memory_order_release);
}

void makeSymbolBucket(SymbolLayout& layout, LayerRenderDataMap& renderData, bool firstLoad, bool showCollisionBoxes,
                      const CanonicalTileID& canonical) {
    // The local pointer keeps this maker alive through the call, even if another thread registers
    // a replacement meanwhile.
    const auto maker = registered().load(std::memory_order_acquire);
    if (!maker || !*maker)
        throw std::logic_error("Symbol buckets are not available yet");
    (*maker)(layout, renderData, firstLoad, showCollisionBoxes, canonical);
}

}  // namespace vdr
