#pragma once

#include <vdr/layout/placed_symbol.hpp>
#include <vdr/layout/placement_vertices.hpp>
#include <vdr/layout/size_at_zoom.hpp>
#include <vdr/layout/sort_key_range.hpp>
#include <vdr/util/source_location.hpp>
#include <vdr/util/style_types.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

class SymbolInstance;
namespace style {
struct SymbolLayoutProperties;
}  // namespace style

enum class SymbolQuadBuffer : std::uint8_t { Text, Icon, SdfIcon };
enum class CollisionDebugBuffer : std::uint8_t { IconBoxes, TextBoxes, IconCircles, TextCircles };

using SymbolInstanceRefs = std::vector<std::reference_wrapper<const SymbolInstance>>;

// What the cross-tile index, placement and the per-frame vertex updates read
// of a symbol bucket and write back into it. The symbol bucket implements it;
// everything here is used on the render thread only.
class SymbolPlacementBucket {
public:
    virtual ~SymbolPlacementBucket() = default;

    // In bucket order; the cross-tile index writes their ids.
    virtual std::vector<SymbolInstance>& symbolInstances() = 0;
    // Evaluated at the tile's zoom: layout-only properties are constants.
    virtual const style::SymbolLayoutProperties& symbolLayout() const = 0;
    virtual std::uint32_t bucketInstanceID() const = 0;
    virtual const std::string& bucketLeaderID() const = 0;
    virtual bool allowsVerticalPlacement() const = 0;
    virtual const std::vector<style::TextWritingModeType>& textPlacementModes() const = 0;
    virtual float tilePixelRatio() const = 0;

    // Set by a layout that is not the tile's first; placement clears it.
    virtual bool justReloaded() const = 0;
    virtual void setJustReloaded(bool value) = 0;
    // Some instance holds the invalid cross-tile id, so the bucket is indexed again.
    virtual bool hasUninitializedSymbols() const = 0;
    virtual void setHasUninitializedSymbols(bool value) = 0;
    // A variable anchor moved some text in the dynamic vertices.
    virtual bool variablePlacementUsed() const = 0;
    virtual void setVariablePlacementUsed(bool value) = 0;

    // Whether the buffer has segments.
    virtual bool hasBufferGeometry(SymbolQuadBuffer buffer) const = 0;
    // The layout vertices of the buffer, which the opacity vertices must match; 0
    // lets placement go by the dynamic vertices, which match them as well.
    virtual std::size_t layoutVertexCount(SymbolQuadBuffer buffer) const { return 0; }
    virtual std::vector<PlacedSymbol>& placedSymbols(SymbolQuadBuffer buffer) = 0;
    virtual std::vector<SymbolDynamicVertex>& dynamicVertices(SymbolQuadBuffer buffer) = 0;
    virtual std::vector<SymbolOpacityVertex>& opacityVertices(SymbolQuadBuffer buffer) = 0;
    // Null when the bucket has no such debug buffer.
    virtual std::vector<CollisionDynamicVertex>* collisionDynamicVertices(CollisionDebugBuffer buffer) = 0;
    // The debug buffer exists and holds vertices.
    virtual bool hasCollisionGeometry(CollisionDebugBuffer buffer) const = 0;

    virtual SizeAtZoom textSizeAt(float zoom) const = 0;
    virtual SizeAtZoom iconSizeAt(float zoom) const = 0;
    // "text-variable-anchor" is data-driven or a non-empty constant, or the anchor offsets are not empty.
    virtual bool hasVariablePlacement() const = 0;

    // Re-sorts the instances for drawing and rewrites the feature sort order.
    virtual void sortFeatures(float angle) = 0;
    // All instances by the y of their anchor rotated by the angle.
    virtual SymbolInstanceRefs symbolsSortedByAngle(float angle) const = 0;
    // The instances of [start, end), all of them without a range, in place of what the list held.
    virtual void symbolsInRange(const std::optional<SortKeyRange>& range, SymbolInstanceRefs& instances) const = 0;
    // Data-feature indexes in drawing order; empty until the first sort.
    virtual std::shared_ptr<const std::vector<std::uint32_t>> featureSortOrder() const = 0;
    virtual bool checkIntegrity(util::SourceLocation where = util::SourceLocation::current()) const = 0;

    // Told after a refresh which vertex lists were rewritten, so that they are uploaded again.
    virtual void placedVerticesRewritten(bool opacities, bool dynamicVertices) = 0;
};

}  // namespace vdr
