#pragma once

#include <vdr/layout/label_anchor.hpp>
#include <vdr/tile/feature_index.hpp>

#include <array>
#include <optional>
#include <vector>

namespace vdr {

class ShapedIcon;
struct ShapedText;

// A box in tile units, relative to its anchor.
struct CollisionBox {
    float anchorX = 0;
    float anchorY = 0;
    float x1 = 0;
    float y1 = 0;
    float x2 = 0;
    float y2 = 0;
    // Along the line from the label's anchor; 0 for point labels.
    float signedDistanceFromAnchor = 0;
};

// Top, right, bottom, left.
using BoxPadding = std::array<float, 4>;

// What placement tests against the collision grid for one text or icon: one box
// at a point, or a chain of squares (used as circles) along a line.
class CollisionShape {
public:
    CollisionShape(const IndexedFeatureRef& feature, bool alongLine) : feature(feature), alongLine(alongLine) {}

    static CollisionShape forText(const TilePointList& line, const LabelAnchor& anchor, const ShapedText& text,
                                  float boxScale, float padding, bool alongLine, const IndexedFeatureRef& feature,
                                  float overscaling, float rotation);
    // Empty without an icon.
    static CollisionShape forIcon(const TilePointList& line, const LabelAnchor& anchor,
                                  const std::optional<ShapedIcon>& icon, float boxScale, const BoxPadding& padding,
                                  const IndexedFeatureRef& feature, float rotation);

    // Appends the boxes of a label box (layout pixels) at the anchor.
    void build(const TilePointList& line, const LabelAnchor& anchor, float top, float bottom, float left, float right,
               const std::optional<BoxPadding>& collisionPadding, float boxScale, const BoxPadding& padding,
               float overscaling, float rotation);

    std::vector<CollisionBox> boxes;
    OwningIndexedFeatureRef feature;
    bool alongLine = false;
};

}  // namespace vdr
