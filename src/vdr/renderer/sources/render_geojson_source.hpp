#pragma once

#include <vdr/renderer/sources/tiled_render_source.hpp>

#include <memory>

namespace vdr {

namespace style {
class GeoJSONTileProvider;
}  // namespace style

// The tiles of a GeoJSON source, cut from its current tile provider, and the
// "pointgroup" extension that answers questions about point clusters.
class RenderGeoJSONSource final : public TiledRenderSource {
public:
    RenderGeoJSONSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler);
    ~RenderGeoJSONSource() override;

    void update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering, bool needsRelayout,
                const TileCreateParams& parameters) override;
    FeatureExtensionValue queryFeatureExtensions(const GeoFeature& feature, const std::string& extension,
                                                 const std::string& field,
                                                 const std::optional<PropertyMap>& arguments) const override;

private:
    // The provider the tiles were last built from.
    std::weak_ptr<style::GeoJSONTileProvider> data;
};

}  // namespace vdr
