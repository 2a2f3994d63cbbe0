/*
 * Gives the layer registry a layout maker for each of four layer types; the makers build the same
 * layout class and differ only in the kind they pass.
 */
#include <vdr/renderer/buckets/geometry_bucket_makers.hpp>

#include <vdr/renderer/buckets/pattern_bucket_layout.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/util/tile_data.hpp>

#include <memory>
#include <new>

namespace vdr {

void registerGeometryBucketMakers() {
    using Kind = PatternBucketLayout::Kind;
    const std::pair<const char*, Kind> types[] = {
        {"circle", Kind::Circle},
        {"fill", Kind::Fill},
        {"fill-extrusion", Kind::FillExtrusion},
        {"line", Kind::Line},
    };
    for (const auto& [type, kind] : types) {
        style::RenderMakers makers;
        // The kind is copied into the maker, which outlives this loop and its local table.
        makers.layout = [kind = kind](const LayoutParameters& parameters, std::unique_ptr<TileDataLayer> layer,
                                      const LayerPropertyGroup& group) -> std::unique_ptr<BucketLayout> {
            // Out of memory, the group gets no layout and the tile lives on without it.
            try {
                return std::make_unique<PatternBucketLayout>(kind, parameters, std::move(layer), group);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        };
        style::LayerRegistry::get().setRenderMakers(type, std::move(makers));
    }
}

namespace {
// Initializing this constant runs the registration; the comma expression drops the void result and
// yields true.
const bool registered = (registerGeometryBucketMakers(), true);
}  // namespace

}  // namespace vdr
