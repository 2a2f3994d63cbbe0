#pragma once

#include <vdr/renderer/sources/tiled_render_source.hpp>

namespace vdr {

// The render side of the annotation source: a pyramid of 512-pixel tiles from
// zoom 0 to 16 that the annotation store fills. Render thread only.
class AnnotationRenderSource final : public TiledRenderSource {
public:
    AnnotationRenderSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler);
    ~AnnotationRenderSource() override;

    // Lets the render-source factory make this kind; called once at start-up by the map library.
    static void registerMaker();

    void update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering, bool needsRelayout,
                const TileCreateParams& parameters) override;
    QueryResult queryRenderedFeatures(const std::vector<ScreenPoint>& geometry, const TransformState& transformState,
                                      const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                                      const FeatureQueryOptions& options, const mat4& projectionMatrix) const override;
    std::vector<QueriedFeature> querySourceFeatures(const SourceQueryOptions& options) const override;
    std::uint8_t getMaxZoom() const override { return maxZoom; }

    static constexpr std::uint8_t maxZoom = 16;
};

}  // namespace vdr
