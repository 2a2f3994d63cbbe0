#pragma once

#include <vdr/layout/placement_parameters.hpp>
#include <vdr/layout/screen_collision_index.hpp>
#include <vdr/layout/size_at_zoom.hpp>
#include <vdr/layout/symbol_opacity.hpp>
#include <vdr/util/cross_tile_id_set.hpp>
#include <vdr/util/style_types.hpp>
#include <vdr/util/unordered_map.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vdr {

class CollisionShape;
class SymbolInstance;
class SymbolPlacementBucket;

struct JointPlacement {
    bool text = false;
    bool icon = false;
    // Shown at once, without fading in.
    bool skipFade = false;
};

struct AnchorChoice {
    float textOffsetX = 0;
    float textOffsetY = 0;
    float width = 0;
    float height = 0;
    style::TextVariableAnchorType anchor = style::TextVariableAnchorType::Center;
    float textBoxScale = 1;
    std::optional<style::TextVariableAnchorType> previousAnchor;
};

// What rendered-feature queries need of a placed bucket.
struct QueryDataHold {
    std::uint32_t bucketInstanceID = 0;
    std::shared_ptr<FeatureIndex> featureIndex;
    OverscaledTileID tileID;
    std::shared_ptr<const std::vector<std::uint32_t>> featureSortOrder;
};

struct SourceCollisionGroup {
    std::uint16_t id = 0;
    std::optional<CollisionGroupPredicate> predicate;
};

// Without collisions across sources, each source's labels collide only with their own.
class CollisionGroupTable {
public:
    explicit CollisionGroupTable(bool crossSourceCollisions_) : crossSourceCollisions(crossSourceCollisions_) {}
    const SourceCollisionGroup& get(const std::string& sourceID);

    std::map<std::string, SourceCollisionGroup> groups;
    std::uint16_t lastGroupID = 0;
    bool crossSourceCollisions = true;

private:
    SourceCollisionGroup shared;
};

// A placed point label, kept for callers of tile rendering.
struct PlacedLabelRecord {
    std::u16string key;
    std::optional<ScreenRect> textBox;
    std::optional<ScreenRect> iconBox;
    bool textPlaced = false;
    bool iconPlaced = false;
    bool crossesTileBorder = false;
    // (margin, margin) is the tile's top-left corner in the boxes' coordinates.
    float margin = 0;
    std::string layer;
};

// What placing one bucket's labels needs, worked out once per bucket.
struct PlacementContext {
    SymbolPlacementBucket* bucket = nullptr;
    PlacementTile tile;
    float pixelsToTileUnits = 0;
    float scale = 1;
    float textPixelRatio = 0;
    bool rotateTextWithMap = false;
    bool pitchTextWithMap = false;
    bool rotateIconWithMap = false;
    bool pitchIconWithMap = false;
    style::SymbolPlacementType placementType = style::SymbolPlacementType::Point;
    mat4 textLabelPlaneMatrix{};
    mat4 iconLabelPlaneMatrix{};
    SourceCollisionGroup collisionGroup;
    SizeAtZoom textSize;
    SizeAtZoom iconSize;
    bool textAllowOverlap = false;
    bool iconAllowOverlap = false;
    bool alwaysShowText = false;
    bool alwaysShowIcon = false;
    bool hasIconTextFit = false;
    std::optional<ScreenRect> avoidEdges;
};

// The shift of a label's text box for one variable anchor.
std::array<float, 2> variableAnchorShift(style::TextVariableAnchorType anchor, const std::array<float, 2>& textOffset,
                                         float width, float height, float textBoxScale, float bearing,
                                         bool rotateWithMap, bool pitchWithMap);

// Which labels one frame shows, with fading against the previous placement.
// Made and filled on the render thread during frame preparation, then shared
// read-only.
class Placement {
public:
    static std::shared_ptr<Placement> create(std::shared_ptr<const PlacementParameters> parameters,
                                             std::shared_ptr<Placement> previous = nullptr);

    Placement(std::shared_ptr<const PlacementParameters> parameters, std::shared_ptr<Placement> previous);
    Placement();
    virtual ~Placement();

    // The layers in style order.
    virtual void placeLayers(const std::vector<const LayerPlacementData*>& layers);
    virtual float fadeProgress(std::int64_t now) const;
    virtual bool isFading(std::int64_t now) const;
    virtual bool fadingEnabled() const;
    virtual void setCollectPlacedSymbols(bool) {}
    virtual const std::vector<PlacedLabelRecord>& placedSymbols() const;
    virtual void placeSymbolBucket(const BucketPlacementData& data, CrossTileIDSet& seen);
    virtual void commitOpacities();

    JointPlacement placeSymbol(const SymbolInstance& instance, const PlacementContext& context);
    PlacementContext makeContext(const BucketPlacementData& data, const SourceCollisionGroup& group,
                                 const std::optional<ScreenRect>& avoidEdges) const;
    // The instances of a bucket in the order they are placed, in a list kept
    // for the next bucket: it holds until placementOrder is asked again.
    const std::vector<std::reference_wrapper<const SymbolInstance>>& placementOrder(const BucketPlacementData& data,
                                                                                    bool preferPreviouslyShown) const;

    // Writes this placement's results into the layer's buckets for the camera.
    void updateLayerBuckets(const LayerPlacementData& layer, const TransformState& state, bool updateOpacities) const;
    void updateBucketOpacities(SymbolPlacementBucket& bucket, const TransformState& state, CrossTileIDSet& seen) const;
    bool updateBucketDynamicVertices(SymbolPlacementBucket& bucket, const TransformState& state,
                                     const PlacementTile& tile) const;
    static void markUsedOrientation(SymbolPlacementBucket& bucket, style::TextWritingModeType orientation,
                                    const SymbolInstance& instance);
    void markUsedJustification(SymbolPlacementBucket& bucket, style::TextVariableAnchorType anchor,
                               const SymbolInstance& instance, style::TextWritingModeType orientation) const;

    std::int64_t getCommitTime() const { return commitTime; }
    float getPlacementZoom() const { return placementZoom; }
    const std::shared_ptr<Placement>& getPreviousPlacement() const { return previousPlacement; }
    ScreenCollisionIndex& getCollisionIndex() { return collisionIndex; }

    std::shared_ptr<const PlacementParameters> parameters;
    ScreenCollisionIndex collisionIndex;
    style::TransitionTiming transitionOptions;
    std::int64_t fadeStartTime = 0;
    std::int64_t commitTime = 0;
    float placementZoom = 0;
    float zoomAdjustment = 0;
    vdr::unordered_map<std::uint32_t, JointPlacement> placements;
    vdr::unordered_map<std::uint32_t, SymbolOpacity> opacities;
    vdr::unordered_map<std::uint32_t, AnchorChoice> anchorChoices;
    vdr::unordered_map<std::uint32_t, style::TextWritingModeType> orientations;
    // Bucket updates refresh the sort order of the holds.
    mutable vdr::unordered_map<std::uint32_t, QueryDataHold> queryData;
    CollisionGroupTable collisionGroups;
    std::shared_ptr<Placement> previousPlacement;
    bool showCollisionBoxes = false;
    std::vector<ScreenShape> textShapes;
    std::vector<ScreenShape> iconShapes;
    std::unordered_map<const CollisionShape*, std::vector<ScreenShape>> debugCircles;

protected:
    virtual void recordPlacedSymbol(const SymbolInstance& instance, const PlacementContext& context,
                                    const JointPlacement& joint, style::SymbolPlacementType placementType,
                                    const std::vector<ScreenShape>& textShapes,
                                    const std::vector<ScreenShape>& iconShapes) {}
    virtual std::optional<ScreenRect> avoidEdgesBox(const SymbolPlacementBucket& bucket, const mat4& tileMatrix) {
        return std::nullopt;
    }
    virtual bool acceptsVariableAnchor(const CollisionBox& box, style::TextVariableAnchorType anchor,
                                       const std::array<float, 2>& shift,
                                       const std::vector<style::TextVariableAnchorType>& anchors,
                                       const mat4& tileMatrix, float textPixelRatio) {
        return true;
    }
    // Every layer from the topmost down, each bucket with a fresh seen set per layer.
    void placeLayerBuckets(const std::vector<const LayerPlacementData*>& layers, CrossTileIDSet* sharedSeen);

private:
    // Trades the room of the grids, tables and lists with a placement no one reads any more.
    void takeRoomOf(Placement& old);

    CrossTileIDSet layerSeen;
    // The anchors of the label being placed.
    std::vector<style::TextVariableAnchorType> anchorList;
    // The room of placementOrder: the order, and the ranks it is sorted by.
    mutable std::vector<std::reference_wrapper<const SymbolInstance>> orderList;
    mutable std::vector<std::reference_wrapper<const SymbolInstance>> rankedList;
    mutable std::vector<std::uint8_t> orderRanks;
};

// Still images: no fading, every label at its final opacity.
class StaticPlacement : public Placement {
public:
    explicit StaticPlacement(std::shared_ptr<const PlacementParameters> parameters);

    float fadeProgress(std::int64_t) const override { return 1.0f; }
    bool isFading(std::int64_t) const override { return false; }
    bool fadingEnabled() const override { return false; }
    void commitOpacities() override;
};

}  // namespace vdr
