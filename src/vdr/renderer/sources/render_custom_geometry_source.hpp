#pragma once

#include <vdr/renderer/sources/tiled_render_source.hpp>

namespace vdr {

// The tiles of a custom geometry source, whose contents the host supplies
// through the source's tile broker.
class RenderCustomGeometrySource final : public TiledRenderSource {
public:
    RenderCustomGeometrySource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler);
    ~RenderCustomGeometrySource() override;

    void update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering, bool needsRelayout,
                const TileCreateParams& parameters) override;
};

}  // namespace vdr
