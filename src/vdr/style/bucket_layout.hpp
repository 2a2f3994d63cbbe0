#pragma once

#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/renderer_image_store.hpp>
#include <vdr/style/shaping_results.hpp>

namespace vdr {

class FeatureIndex;
class LayerRenderDataMap;
struct CanonicalTileID;
struct GlyphPosition;
using GlyphPositions = std::map<std::uint32_t, std::map<GlyphId, GlyphPosition>>;

// Reads one layer group's features on a tile worker and builds its buckets
// once the glyphs and images it asked for are there. Used by one worker.
class BucketLayout {
public:
    virtual ~BucketLayout() = default;

    virtual void createBucket(const ImagePositions& imagePositions, FeatureIndex& featureIndex,
                              LayerRenderDataMap& renderData, bool firstLoad, bool showCollisionBoxes,
                              const CanonicalTileID& canonical) = 0;
    virtual void prepareLabels(const GlyphMap& glyphs, const GlyphPositions& glyphPositions, const ImageMap& icons,
                               const ImagePositions& iconPositions) {}
    virtual void finalizeSecondPass() {}
    // Texts of font-face runs are rebuilt from what the faces made of them.
    virtual void completeShaping(const ShapingResults& results) {}
    // Whether the layout waits for shaping results before its labels are prepared.
    virtual bool needsSecondPass() const { return false; }
    virtual bool hasLabels() const { return false; }
    virtual bool hasDependencies() const = 0;
};

}  // namespace vdr
