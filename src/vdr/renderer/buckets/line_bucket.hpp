#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/buckets/line_vertex.hpp>
#include <vdr/renderer/buckets/paint_value_binder.hpp>
#include <vdr/style/bucket.hpp>
#include <vdr/style/possibly_evaluated_value.hpp>
#include <vdr/util/style_types.hpp>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace vdr {

namespace style {
class LineLayerProperties;
}  // namespace style

// The line layout properties as the layout evaluated them at the tile's zoom.
struct LineLayoutValues {
    style::LineCapType lineCap = style::LineCapType::Butt;
    // An expression only when it depends on the feature.
    style::PossiblyEvaluatedValue<style::LineJoinType> lineJoin = style::LineJoinType::Miter;
    float lineMiterLimit = 2;
    float lineRoundLimit = 1;
    style::PossiblyEvaluatedValue<float> lineSortKey;
};

// The line paint properties that may be data-driven, for one layer.
struct LineBinders {
    std::unique_ptr<PaintValueBinder<float>> lineBlur;
    std::unique_ptr<PaintValueBinder<Color>> lineColor;
    std::unique_ptr<PaintValueBinder<float>> lineFloorwidth;
    std::unique_ptr<PaintValueBinder<float>> lineGapWidth;
    std::unique_ptr<PaintValueBinder<float>> lineOffset;
    std::unique_ptr<PaintValueBinder<float>> lineOpacity;
    std::unique_ptr<PaintValueBinder<PatternImage>> linePattern;
    std::unique_ptr<PaintValueBinder<float>> lineWidth;

    std::array<PaintValueBinderBase*, 8> all() const {
        return {lineBlur.get(),   lineColor.get(),   lineFloorwidth.get(), lineGapWidth.get(),
                lineOffset.get(), lineOpacity.get(), linePattern.get(),    lineWidth.get()};
    }
};

// The 8-byte vertex of a line: position with the round and up flags, extrude,
// direction and 14 bits of line distance.
LineVertex packLineVertex(TilePoint point, double extrudeX, double extrudeY, bool round, bool up, std::int8_t direction,
                          std::int32_t lineDistance);

// Tessellated lines of one tile for the line layers of one layout, with each
// layer's per-vertex paint values. Filled on a tile worker, then read on the
// render thread.
class LineBucket final : public Bucket {
public:
    // Every snapshot is a line layer's.
    LineBucket(LineLayoutValues layout, const LayerPropertiesByID& layers, float zoom, std::uint32_t overscaling);
    ~LineBucket() override;

    void insertFeature(const TileDataFeature& feature, const GeometryCollection& geometry,
                       const ImagePositions& patternPositions, const PatternLayerMap& patterns,
                       std::size_t featureIndex, const CanonicalTileID& canonical) override;
    void updateFeatureStates(const FeatureStates& states, const TileDataLayer& layer, const std::string& layerID,
                             const ImagePositions& patternPositions) override;
    void upload(gfx::UploadPass& pass) override;
    bool hasGeometry() const override;
    float queryRadius(const RenderLayerBase& layer) const override;

    // One line of a feature.
    void addGeometry(const TilePointList& line, const TileDataFeature& feature, const CanonicalTileID& canonical);

    const LineLayoutValues layout;
    const std::shared_ptr<LineVertexVector> vertices = std::make_shared<LineVertexVector>();
    const std::shared_ptr<gfx::IndexVector> triangles = std::make_shared<gfx::IndexVector>();
    DrawSegmentList segments;
    std::map<std::string, LineBinders> binders;
    const float zoom;
    const std::uint32_t overscaling;

private:
    std::map<std::string, std::shared_ptr<const style::LineLayerProperties>> properties;
};

}  // namespace vdr
