#pragma once

#include <vdr/layout/label_anchor.hpp>
#include <vdr/layout/sort_key_range.hpp>
#include <vdr/layout/symbol_instance.hpp>
#include <vdr/style/bucket_layout.hpp>
#include <vdr/style/layers/generated/symbol_layer_impl.hpp>
#include <vdr/style/shaping_results.hpp>
#include <vdr/text/sectioned_text.hpp>
#include <vdr/util/map_mode.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr {

class DefaultBiDi;
class LayerPropertySnapshot;
struct BucketParameters;
struct LayoutParameters;
using LayerPropertyGroup = std::vector<std::shared_ptr<const LayerPropertySnapshot>>;

namespace style {
class SymbolLayerProperties;
}  // namespace style

// The image kind recorded in a layout's image dependencies.
inline constexpr std::uint8_t iconImageKind = 0;

// A kept feature of the source layer with what the layout made of it.
class SymbolSourceFeature final : public TileDataFeature {
public:
    SymbolSourceFeature(std::unique_ptr<TileDataFeature> feature, std::uint32_t index);

    std::optional<FeatureValue> getValue(const std::string& key) const override { return feature->getValue(key); }
    const PropertyMap& getProperties() const override { return feature->getProperties(); }
    FeatureIdentifier getID() const override { return feature->getID(); }
    const GeometryCollection& getGeometries() const override { return feature->getGeometries(); }

    std::unique_ptr<TileDataFeature> feature;
    // Merged for line labels; consumed once labels are made.
    GeometryCollection geometry;
    std::optional<SectionedText> formattedText;
    std::optional<style::ResolvedImage> icon;
    float sortKey = 0;
    std::uint32_t index = 0;

    friend bool operator<(const SymbolSourceFeature& a, const SymbolSourceFeature& b) { return a.sortKey < b.sortKey; }
};

// The leader's layout at the tile zoom: values that cannot depend on the
// feature are constants; data-driven ones stay expressions unless they
// depend on neither features nor images. Auto alignments are resolved.
style::SymbolLayoutProperties evaluateSymbolLayout(const style::SymbolLayoutProperties& layout, float zoom);

// The per-tile layout of a group of symbol layers sharing a source layer and
// their layout. Made and used by one tile worker, on one thread.
class SymbolLayout final : public BucketLayout {
public:
    SymbolLayout(const BucketParameters& parameters, const LayerPropertyGroup& layers,
                 std::unique_ptr<TileDataLayer> sourceLayer, const LayoutParameters& layoutParameters);
    ~SymbolLayout() override;

    void createBucket(const ImagePositions& imagePositions, FeatureIndex& featureIndex, LayerRenderDataMap& renderData,
                      bool firstLoad, bool showCollisionBoxes, const CanonicalTileID& canonical) override;
    bool hasDependencies() const override { return !features.empty(); }
    bool needsSecondPass() const override { return shapingPassPending; }
    bool hasLabels() const override { return !symbolInstances.empty(); }
    // Shapes the kept features' labels and places their icons, then makes their instances.
    void prepareLabels(const GlyphMap& glyphs, const GlyphPositions& glyphPositions, const ImageMap& imageMap,
                       const ImagePositions& imagePositions) override;

    // Rebuilds the texts of font-face runs with their shaped units and positions.
    void completeShaping(const ShapingResults& results) override;

    static FontStack defaultFontStack();

    // The feature's variable anchors with their text offsets in pixels; absent without anchors.
    std::optional<VariableAnchorOffsetCollection> getTextVariableAnchorOffset(const SymbolSourceFeature& feature) const;

    std::map<std::string, std::shared_ptr<const LayerPropertySnapshot>> layerProperties;
    std::string bucketLeaderID;
    std::vector<SymbolInstance> symbolInstances;
    std::vector<SortKeyRange> sortKeyRanges;
    // Anchors already used per label text, for the repeat distance of line labels.
    std::map<std::u16string, std::vector<LabelAnchor>> compareText;
    // Per text, the indexes into compareText's list by grid cell of twice the repeat distance, so that the
    // repeat test looks only at anchors near enough to count.
    std::map<std::u16string, std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>> compareCells;
    std::unique_ptr<TileDataLayer> sourceLayer;
    float overscaling = 1;
    float zoom = 0;
    CanonicalTileID canonicalID;
    MapMode mode = MapMode::Continuous;
    float pixelRatio = 1;
    std::uint32_t tileSize = 512;
    float tilePixelRatio = 16;
    bool iconsNeedLinear = false;
    bool iconsInText = false;
    bool sortFeaturesByY = false;
    bool sortFeaturesByKey = false;
    bool allowVerticalPlacement = false;
    std::vector<style::TextWritingModeType> placementModes;
    style::StyleValue<float> textSize;
    style::StyleValue<float> iconSize;
    style::StyleValue<float> textRadialOffset;
    style::StyleValue<VariableAnchorOffsetCollection> textVariableAnchorOffset;
    std::shared_ptr<const style::SymbolLayoutProperties> layout;
    std::vector<SymbolSourceFeature> features;
    bool shapingPassPending = false;
    std::unique_ptr<DefaultBiDi> bidi;

private:
    void addSymbolFeature(std::uint32_t layoutFeatureIndex, SymbolSourceFeature& feature, const ShapedTextSet& shapings,
                          std::optional<ShapedIcon> shapedIcon, const ImageMap& imageMap,
                          const std::array<float, 2>& textOffset, float layoutTextSize, float layoutIconSize,
                          SymbolContent iconKind);
    bool anchorIsTooClose(const std::u16string& text, float repeatDistance, const LabelAnchor& anchor);

    std::string sourceLayerName;
    void addTextSections(SymbolSourceFeature& feature, const style::Formatted& formatted,
                         style::TextTransformType transform, const FontStack& baseFontStack,
                         const LayoutParameters& layoutParameters);
    void addGlyphDependencies(SymbolSourceFeature& feature, const LayoutParameters& layoutParameters);
};

}  // namespace vdr
