#pragma once

#include <vdr/layout/placement.hpp>

#include <vector>

namespace vdr {

// A tile beside the rendered one, with the shift (tile units) that moves a
// point of the rendered tile into its coordinates.
struct TileNeighbour {
    WorldTileID id;
    std::array<float, 2> shift{};
};

// Above, below, left and right, in that order. Rows do not wrap: the top row
// has none above and the bottom row none below; columns wrap into the next
// world copy.
std::vector<TileNeighbour> tileNeighbours(const OverscaledTileID& tile);

// Tile rendering: each image shows one tile, so labels that cross a tile edge
// are placed first, in an order that neighbouring tiles reproduce, and may not
// move across an edge by choosing another anchor.
class TilePlacement final : public StaticPlacement {
public:
    struct EdgeCandidate {
        const SymbolInstance* instance = nullptr;
        PlacementContext context;
        TileEdgeCrossing crossing;
        std::uint32_t ordinal = 0;
    };

    explicit TilePlacement(std::shared_ptr<const PlacementParameters> parameters);

    void placeLayers(const std::vector<const LayerPlacementData*>& layers) override;
    void setCollectPlacedSymbols(bool collect) override { collectRecords = collect; }
    const std::vector<PlacedLabelRecord>& placedSymbols() const override { return records; }
    void placeSymbolBucket(const BucketPlacementData& data, CrossTileIDSet& seen) override;

    std::optional<ScreenRect> tileBorders;
    CrossTileIDSet seenIDs;
    std::vector<PlacedLabelRecord> records;
    std::vector<EdgeCandidate> candidates;
    bool collecting = false;
    std::uint32_t currentOrdinal = 0;
    bool collectRecords = false;

protected:
    void recordPlacedSymbol(const SymbolInstance& instance, const PlacementContext& context,
                            const JointPlacement& joint, style::SymbolPlacementType placementType,
                            const std::vector<ScreenShape>& textShapes,
                            const std::vector<ScreenShape>& iconShapes) override;
    std::optional<ScreenRect> avoidEdgesBox(const SymbolPlacementBucket& bucket, const mat4& tileMatrix) override;
    bool acceptsVariableAnchor(const CollisionBox& box, style::TextVariableAnchorType anchor,
                               const std::array<float, 2>& shift,
                               const std::vector<style::TextVariableAnchorType>& anchors, const mat4& tileMatrix,
                               float textPixelRatio) override;

private:
    void collectCandidates(const BucketPlacementData& data);
};

}  // namespace vdr
