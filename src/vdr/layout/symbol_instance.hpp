#pragma once

#include <vdr/layout/collision_shape.hpp>
#include <vdr/layout/label_anchor.hpp>
#include <vdr/layout/quads.hpp>
#include <vdr/layout/symbol_content.hpp>
#include <vdr/text/shaped_icon.hpp>
#include <vdr/text/shaped_text.hpp>
#include <vdr/util/source_location.hpp>
#include <vdr/util/variable_anchor_offset_collection.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

// The shapings of one label: right-justified (the horizontal one), centred,
// left-justified and vertical.
struct ShapedTextSet {
    ShapedText horizontal;
    ShapedText vertical;
    ShapedText center;
    ShapedText left;
    bool singleLine = false;

    const ShapedText& right() const { return horizontal; }
};

// What glyph quads read of the evaluated symbol layout.
struct GlyphQuadLayout {
    float textRotate = 0;
    style::AlignmentType textRotationAlignment = style::AlignmentType::Auto;
};

// The large parts of a label candidate, shared and released once written.
struct SymbolInstanceGeometry {
    SymbolInstanceGeometry(TilePointList line, const ShapedTextSet& shaped, const std::optional<ShapedIcon>& icon,
                           const std::optional<ShapedIcon>& verticalIcon, const GlyphQuadLayout& layout, bool alongLine,
                           const std::array<float, 2>& textOffset, const ImageMap& imageMap, float iconRotation,
                           SymbolContent iconType, bool hasIconTextFit, bool allowVerticalPlacement);

    TilePointList line;
    LabelQuads rightJustifiedGlyphQuads;
    LabelQuads centerJustifiedGlyphQuads;
    LabelQuads leftJustifiedGlyphQuads;
    LabelQuads verticalGlyphQuads;
    std::optional<LabelQuads> iconQuads;
    std::optional<LabelQuads> verticalIconQuads;
};

// A fixed 64-bit value between the fields, stored as two halves (low first);
// a changed guard means something wrote over the instance.
struct GuardWord {
    static constexpr std::uint64_t value = 0x5E1D0C0FFEE1AB7Dull;
    std::uint32_t low = std::uint32_t(value);
    std::uint32_t high = std::uint32_t(value >> 32);

    bool intact() const { return low == std::uint32_t(value) && high == std::uint32_t(value >> 32); }
    std::uint64_t read() const { return (std::uint64_t(high) << 32) | low; }
};

// One label candidate: an anchor of a feature with its text variants, icon,
// collision shapes and, once placed, its vertex indexes in the bucket. Every
// field is followed by a guard word that SymbolInstance::check verifies.
// All members share one access level so that they stay in declaration order.
class SymbolInstance {
public:
    static constexpr std::size_t maxKeyLength = 10000;

    SymbolInstance(const LabelAnchor& anchor, std::shared_ptr<SymbolInstanceGeometry> geometry,
                   const ShapedTextSet& shaped, const std::optional<ShapedIcon>& icon,
                   const std::optional<ShapedIcon>& verticalIcon, float textBoxScale, float textPadding, bool alongLine,
                   const std::array<float, 2>& textOffset, float iconBoxScale, const BoxPadding& iconPadding,
                   const std::array<float, 2>& iconOffset, const IndexedFeatureRef& feature,
                   std::uint32_t layoutFeatureIndex, std::uint32_t dataFeatureIndex, std::u16string key,
                   float overscaling, float iconRotation, float textRotation,
                   std::optional<VariableAnchorOffsetCollection> variableAnchorOffsets, bool allowVerticalPlacement,
                   SymbolContent iconContent);

    bool hasText() const { return (content & std::uint8_t(SymbolContent::Text)) != 0; }
    bool hasIcon() const {
        return (content & (std::uint8_t(SymbolContent::IconRGBA) | std::uint8_t(SymbolContent::IconSDF))) != 0;
    }
    bool hasSdfIcon() const { return (content & std::uint8_t(SymbolContent::IconSDF)) != 0; }
    std::vector<style::SymbolAnchorType> variableAnchors() const;
    // The same into a list that keeps its room, for placements that ask for every label.
    void variableAnchors(std::vector<style::SymbolAnchorType>& anchors) const;
    std::optional<std::uint32_t> firstPlacedHorizontalTextIndex() const;

    const TilePointList& line() const { return geometry->line; }
    const LabelQuads& rightJustifiedGlyphQuads() const { return geometry->rightJustifiedGlyphQuads; }
    const LabelQuads& centerJustifiedGlyphQuads() const { return geometry->centerJustifiedGlyphQuads; }
    const LabelQuads& leftJustifiedGlyphQuads() const { return geometry->leftJustifiedGlyphQuads; }
    const LabelQuads& verticalGlyphQuads() const { return geometry->verticalGlyphQuads; }
    const std::optional<LabelQuads>& iconQuads() const { return geometry->iconQuads; }
    const std::optional<LabelQuads>& verticalIconQuads() const { return geometry->verticalIconQuads; }
    void releaseGeometry() { geometry.reset(); }

    // False, with one error record the first time, when the instance was overwritten.
    bool check(const util::SourceLocation* location) const;
    bool checkIndexes(std::size_t textCount, std::size_t iconCount, std::size_t sdfIconCount,
                      const util::SourceLocation* location) const;
    void markCorrupted() const { corrupted = true; }
    bool isCorrupted() const { return corrupted; }

    std::shared_ptr<SymbolInstanceGeometry> geometry;
    GuardWord guard1;
    LabelAnchor anchor;
    GuardWord guard2;
    std::uint8_t content = 0;
    GuardWord guard3;
    std::uint32_t rightJustifiedGlyphQuadsSize = 0;
    GuardWord guard4;
    std::uint32_t centerJustifiedGlyphQuadsSize = 0;
    GuardWord guard5;
    std::uint32_t leftJustifiedGlyphQuadsSize = 0;
    GuardWord guard6;
    std::uint32_t verticalGlyphQuadsSize = 0;
    GuardWord guard7;
    std::uint32_t iconQuadsSize = 0;
    GuardWord guard8;
    CollisionShape textCollisionShape;
    GuardWord guard9;
    CollisionShape iconCollisionShape;
    GuardWord guard10;
    std::optional<CollisionShape> verticalTextCollisionShape;
    GuardWord guard11;
    std::optional<CollisionShape> verticalIconCollisionShape;
    GuardWord guard12;
    std::uint8_t writingModes = 0;
    GuardWord guard13;
    std::uint32_t layoutFeatureIndex = 0;
    GuardWord guard14;
    std::uint32_t dataFeatureIndex = 0;
    GuardWord guard15;
    std::array<float, 2> textOffset{};
    GuardWord guard16;
    std::array<float, 2> iconOffset{};
    GuardWord guard17;
    std::u16string key;
    GuardWord guard18;
    std::optional<std::uint32_t> placedRightTextIndex;
    GuardWord guard19;
    std::optional<std::uint32_t> placedCenterTextIndex;
    GuardWord guard20;
    std::optional<std::uint32_t> placedLeftTextIndex;
    GuardWord guard21;
    std::optional<std::uint32_t> placedVerticalTextIndex;
    GuardWord guard22;
    std::optional<std::uint32_t> placedIconIndex;
    GuardWord guard23;
    std::optional<std::uint32_t> placedVerticalIconIndex;
    GuardWord guard24;
    float textBoxScale = 0;
    GuardWord guard25;
    std::optional<VariableAnchorOffsetCollection> variableAnchorOffsets;
    GuardWord guard26;
    bool singleLine = false;
    GuardWord guard27;
    std::uint32_t crossTileID = 0;
    GuardWord guard28;
    mutable bool corrupted = false;
};

}  // namespace vdr
