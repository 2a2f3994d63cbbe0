/*
 * Serves two users with one set of symbol data: the renderer sees a Bucket, and placement works
 * through SymbolPlacementBucket. Most per-kind accessors pick their target through buffer() or
 * collisionBuffer(), so text, raster icons and SDF icons are handled by the same code. The
 * accessors hand out plain vectors without tracking writes, so a writer must finish with
 * placedVerticesRewritten. Pending uploads are tracked by bits of the flag word together with the
 * base's uploaded mark.
 */
#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/layout/symbol_instance.hpp>
#include <vdr/layout/symbol_placement_bucket.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/renderer/buckets/symbol_paint_binders.hpp>
#include <vdr/renderer/buckets/symbol_size_provider.hpp>
#include <vdr/renderer/buckets/symbol_vertices.hpp>
#include <vdr/style/bucket.hpp>
#include <vdr/style/layers/generated/symbol_layer_impl.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

class LayerPropertySnapshot;

// Everything one tile knows about one group of symbol layers: its label
// candidates, their glyph and icon quads in three buffers, optional collision
// debug geometry, the size providers and the paint binders of every layer.
// Filled on a tile worker, then used on the render thread only, where placement
// writes opacities and positions back into it.
class SymbolBucket final : public Bucket, public SymbolPlacementBucket {
public:
    // The quads of one kind: text, raster icons or SDF icons.
    struct Buffer {
        Buffer();
        ~Buffer();
        // A copy would share the vectors, and destroying either one would release them for both.
        // Its triangles reference would also still name the source's member target.
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        // This vector and the next two hold one entry per vertex and must stay equally long, which
        // checkIntegrity tests. Placement rewrites the other two.
        std::shared_ptr<gfx::VertexVector<SymbolLayoutVertex>> sharedVertices;
        std::shared_ptr<gfx::VertexVector<SymbolDynamicVertex>> sharedDynamicVertices;
        std::shared_ptr<gfx::VertexVector<SymbolOpacityVertex>> sharedOpacityVertices;
        std::shared_ptr<gfx::IndexVector> sharedTriangles;
        // The same object as *sharedTriangles. Change that vector in place: pointing
        // sharedTriangles at a new one would leave this reference on the old.
        gfx::IndexVector& triangles;
        // An empty list means the buffer has no geometry, whatever the vectors hold. With more
        // than one segment in any quad buffer, sortFeatures leaves the order alone.
        DrawSegmentList segments;
        // The placed indices of a symbol instance point into this list, and each entry names its
        // first vertex, so entries must not be moved or removed on their own.
        std::vector<PlacedSymbol> placedSymbols;
    };

    // Debug geometry of collision boxes (line pairs) or circles (triangles).
    struct CollisionBuffer {
        CollisionBuffer();
        virtual ~CollisionBuffer();

        std::shared_ptr<gfx::VertexVector<CollisionLayoutVertex>> sharedVertices;
        std::shared_ptr<gfx::VertexVector<CollisionDynamicVertex>> sharedDynamicVertices;
        DrawSegmentList segments;
        std::shared_ptr<gfx::IndexVector> sharedIndices;
    };
    // Two types with the same content, so that a box buffer cannot be put where circles are
    // expected.
    struct CollisionBoxBuffer final : CollisionBuffer {};
    struct CollisionCircleBuffer final : CollisionBuffer {};

    // Bits of the flag word.
    enum Flag : std::uint16_t {
        IconsNeedLinear = 1 << 0,
        SortFeaturesByY = 1 << 1,
        // Set by upload like the next three bits, but neither sorting nor placement clears it.
        StaticUploaded = 1 << 2,
        // Cleared when opacities, and with them the collision debug vertices, were rewritten.
        PlacementChangesUploaded = 1 << 3,
        DynamicUploaded = 1 << 4,
        // Cleared when sortFeatures rebuilds the triangles.
        SortUploaded = 1 << 5,
        IconsInText = 1 << 6,
        JustReloaded = 1 << 7,
        VariablePlacementUsed = 1 << 8,
        // With ten bits in use the word no longer fits in 8 bits, hence the 16-bit type.
        HasUninitializedSymbols = 1 << 9,
    };

    // The quad and collision buffers start without geometry and are filled afterwards through the
    // public members. The instances, ranges and modes are taken by value and moved in, so a caller
    // can give up its own without a copy.
    SymbolBucket(std::shared_ptr<const style::SymbolLayoutProperties> layout,
                 const std::map<std::string, std::shared_ptr<const LayerPropertySnapshot>>& paintProperties,
                 const style::StyleValue<float>& textSize, const style::StyleValue<float>& iconSize, float zoom,
                 bool iconsNeedLinear, bool sortFeaturesByY, std::string bucketLeaderID,
                 std::vector<SymbolInstance> symbolInstances, std::vector<SortKeyRange> sortKeyRanges,
                 float tilePixelRatio, bool allowVerticalPlacement,
                 std::vector<style::TextWritingModeType> placementModes, bool iconsInText);
    ~SymbolBucket() override;

    // Bucket
    void upload(gfx::UploadPass& pass) override;
    bool hasGeometry() const override;
    std::pair<std::uint32_t, bool> registerInCrossTileIndex(CrossTileSymbolLayerIndex& index,
                                                            const PlacementTile& renderTile) override;
    void place(Placement& placement, const BucketPlacementData& data, CrossTileIDSet& seenCrossTileIDs) override;
    void refreshPlacedVertices(Placement& placement, bool updateOpacities, const TransformState& state,
                               const PlacementTile& renderTile, CrossTileIDSet& seenCrossTileIDs) override;
    bool checkIntegrity(util::SourceLocation where = util::SourceLocation::current()) const override;

    bool hasTextGeometry() const { return !text.segments.empty(); }
    bool hasIconGeometry() const { return !icon.segments.empty(); }
    bool hasSdfIconGeometry() const { return !sdfIcon.segments.empty(); }
    // The pointer is tested first because debug buffers are optional.
    bool hasIconCollisionBoxes() const { return iconCollisionBox && !iconCollisionBox->segments.empty(); }
    bool hasTextCollisionBoxes() const { return textCollisionBox && !textCollisionBox->segments.empty(); }
    bool hasIconCollisionCircles() const { return iconCollisionCircle && !iconCollisionCircle->segments.empty(); }
    bool hasTextCollisionCircles() const { return textCollisionCircle && !textCollisionCircle->segments.empty(); }
    // Whether "text-field" gives some sections their own text colour; worked out once.
    bool hasFormatSectionOverrides() const;

    bool flag(Flag bit) const { return (flags & bit) != 0; }
    // The operators work on int, so the result is cast back to the word's type. With flags at 6,
    // clearing SortFeaturesByY (2) leaves 4 and setting it changes nothing.
    void setFlag(Flag bit, bool value) { flags = value ? std::uint16_t(flags | bit) : std::uint16_t(flags & ~bit); }
    std::uint16_t flagWord() const { return flags; }

    Buffer& buffer(SymbolQuadBuffer which);
    const Buffer& buffer(SymbolQuadBuffer which) const;
    // Hands out a mutable buffer even from a const bucket, because constness does not pass through
    // the unique_ptr.
    CollisionBuffer* collisionBuffer(CollisionDebugBuffer which) const;

    // SymbolPlacementBucket
    std::vector<SymbolInstance>& symbolInstances() override { return symbolInstances_; }
    const style::SymbolLayoutProperties& symbolLayout() const override { return *layout; }
    std::uint32_t bucketInstanceID() const override { return bucketInstanceId; }
    const std::string& bucketLeaderID() const override { return bucketLeaderID_; }
    bool allowsVerticalPlacement() const override { return allowVerticalPlacement; }
    const std::vector<style::TextWritingModeType>& textPlacementModes() const override { return placementModes; }
    float tilePixelRatio() const override { return tilePixelRatio_; }
    bool justReloaded() const override { return flag(JustReloaded); }
    void setJustReloaded(bool value) override { setFlag(JustReloaded, value); }
    bool hasUninitializedSymbols() const override { return flag(HasUninitializedSymbols); }
    void setHasUninitializedSymbols(bool value) override { setFlag(HasUninitializedSymbols, value); }
    bool variablePlacementUsed() const override { return flag(VariablePlacementUsed); }
    void setVariablePlacementUsed(bool value) override { setFlag(VariablePlacementUsed, value); }
    bool hasBufferGeometry(SymbolQuadBuffer which) const override { return !buffer(which).segments.empty(); }
    // The number of entries placement must provide in the dynamic and opacity vectors of the same
    // buffer.
    std::size_t layoutVertexCount(SymbolQuadBuffer which) const override {
        return buffer(which).sharedVertices->elements();
    }
    std::vector<PlacedSymbol>& placedSymbols(SymbolQuadBuffer which) override { return buffer(which).placedSymbols; }
    std::vector<SymbolDynamicVertex>& dynamicVertices(SymbolQuadBuffer which) override;
    std::vector<SymbolOpacityVertex>& opacityVertices(SymbolQuadBuffer which) override;
    std::vector<CollisionDynamicVertex>* collisionDynamicVertices(CollisionDebugBuffer which) override;
    bool hasCollisionGeometry(CollisionDebugBuffer which) const override;
    SizeAtZoom textSizeAt(float zoom) const override;
    SizeAtZoom iconSizeAt(float zoom) const override;
    bool hasVariablePlacement() const override;
    void sortFeatures(float angle) override;
    SymbolInstanceRefs symbolsSortedByAngle(float angle) const override;
    void symbolsInRange(const std::optional<SortKeyRange>& range, SymbolInstanceRefs& instances) const override;
    // Null until sortFeatures has rebuilt the order once, so it stays null for buckets without
    // SortFeaturesByY or with several segments in a buffer. The list holds feature indices in
    // drawing order, one per instance drawn.
    std::shared_ptr<const std::vector<std::uint32_t>> featureSortOrder() const override { return featureSortOrder_; }
    void placedVerticesRewritten(bool opacities, bool dynamicVertices) override;

    const std::shared_ptr<const style::SymbolLayoutProperties> layout;
    const std::string bucketLeaderID_;
    // The angle of the last sortFeatures call that got past the repeat test, even if that call
    // went on to leave the order unchanged.
    float sortedAngle;
    // symbolsSortedByAngle and symbolsInRange return references into this vector, so adding or
    // removing instances makes their results invalid.
    std::vector<SymbolInstance> symbolInstances_;
    std::vector<SortKeyRange> sortKeyRanges;
    // Keyed by style layer id: the layers of a group share the quads but have their own paint
    // values.
    std::map<std::string, SymbolPaintBinders> paintProperties;
    std::unique_ptr<SymbolSizeProvider> textSizeProvider;
    Buffer text;
    std::unique_ptr<SymbolSizeProvider> iconSizeProvider;
    Buffer icon;
    Buffer sdfIcon;
    // This and the next three stay null unless collision debug geometry was made.
    std::unique_ptr<CollisionBoxBuffer> iconCollisionBox;
    std::unique_ptr<CollisionBoxBuffer> textCollisionBox;
    std::unique_ptr<CollisionCircleBuffer> iconCollisionCircle;
    std::unique_ptr<CollisionCircleBuffer> textCollisionCircle;
    const float tilePixelRatio_;
    // Tells this bucket from a later one for the same tile, which gets a new number.
    const std::uint32_t bucketInstanceId;
    const bool allowVerticalPlacement;
    const std::vector<style::TextWritingModeType> placementModes;

private:
    // Not atomic, unlike the uploaded mark, so only one thread at a time may use the bucket's
    // flags.
    std::uint16_t flags = 0;
    // Mutable so that the const query can store its answer at first use.
    mutable std::uint8_t formatOverrides = 0;
    mutable std::uint8_t formatOverridesComputed = 0;
    // Given out as a pointer to const, so only the bucket itself can change which list is current.
    std::shared_ptr<std::vector<std::uint32_t>> featureSortOrder_;
};

}  // namespace vdr
