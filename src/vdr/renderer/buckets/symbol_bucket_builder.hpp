#pragma once

#include <vdr/renderer/buckets/symbol_bucket.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace vdr {

class LayerRenderDataMap;
class SymbolLayout;
class SymbolSourceFeature;
struct CanonicalTileID;
struct LabelQuad;

// Turns a prepared symbol layout into its bucket: every glyph and icon quad into
// the vertex, opacity and index buffers, one placed symbol per run, the paint
// values per feature and text section, and optionally collision debug geometry.
// Used once, on the tile worker that owns the layout.
class SymbolBucketBuilder {
public:
    SymbolBucketBuilder(SymbolLayout& layout, const CanonicalTileID& canonical);

    // The bucket is registered under every layer of the group when it has anything to draw.
    void build(LayerRenderDataMap& renderData, bool firstLoad, bool showCollisionBoxes);

    // Returns the quad's first vertex within its segment.
    static std::uint32_t addQuad(SymbolBucket::Buffer& buffer, const std::array<float, 2>& sizeRange,
                                 const LabelQuad& quad, const std::array<float, 2>& anchor,
                                 std::size_t placedSymbolIndex, float sortKey);

    const std::shared_ptr<SymbolBucket>& bucket() const { return bucket_; }

private:
    // What icon and text runs record alike.
    PlacedSymbol placedSymbol(const SymbolInstance& instance, const std::array<float, 2>& sizeRange,
                              const std::array<float, 2>& lineOffset, std::uint8_t writingMode) const;
    void placeIconQuads(SymbolInstance& instance, const SymbolSourceFeature& feature, SymbolBucket::Buffer& buffer,
                        const std::array<float, 2>& sizeRange, const std::vector<LabelQuad>& quads,
                        std::optional<std::uint32_t>& indexSlot, std::uint8_t writingMode);
    void addGlyphQuads(SymbolInstance& instance, const SymbolSourceFeature& feature, std::uint8_t writingMode,
                       std::optional<std::uint32_t>& indexSlot, const std::vector<LabelQuad>& quads,
                       std::optional<std::uint32_t>& lastSection);
    void updatePaintForSection(const SymbolSourceFeature& feature, std::size_t sectionIndex);
    void reserveVertices();
    void addToDebugBuffers();
    void addCollisionShape(const SymbolInstance& instance, const CollisionShape& shape, bool isText);

    SymbolLayout& layout;
    const CanonicalTileID& canonical;
    std::shared_ptr<SymbolBucket> bucket_;
};

// Registers the builder as the way symbol layouts make their buckets.
void registerSymbolBucketMaker();

}  // namespace vdr
