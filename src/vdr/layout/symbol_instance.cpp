/*
 * Builds label candidates from shaped text and icons, and checks them for damage later. The
 * geometry constructor turns each shaping into quads; the instance constructor then reads that
 * geometry for its collision shapes, content bits and quad counts. The counts are copies, so they
 * stay usable after the shared geometry is released. The two check methods share one latched flag:
 * once either finds damage, both return false without logging again.
 */
#include <vdr/layout/symbol_instance.hpp>

#include <vdr/util/logging.hpp>

#include <string>

namespace vdr {

namespace {

std::string locationText(const util::SourceLocation* location) {
    if (!location) {
        return " from  (:0)";
    }
    return std::string(" from ") + location->function + " (" + location->file + ":" + std::to_string(location->line) +
           ")";
}

// Takes the first shaping that has glyphs, in the order right, centre, left, vertical. When none
// has, the empty horizontal one is returned, so the reference is valid for as long as the set
// lives.
const ShapedText& collisionShaping(const ShapedTextSet& shaped) {
    for (const ShapedText* candidate : {&shaped.right(), &shaped.center, &shaped.left, &shaped.vertical}) {
        if (candidate->hasGlyphs()) {
            return *candidate;
        }
    }
    return shaped.horizontal;
}

}  // namespace

SymbolInstanceGeometry::SymbolInstanceGeometry(TilePointList line_, const ShapedTextSet& shaped,
                                               const std::optional<ShapedIcon>& icon,
                                               const std::optional<ShapedIcon>& verticalIcon,
                                               const GlyphQuadLayout& layout, bool alongLine,
                                               const std::array<float, 2>& textOffset, const ImageMap& imageMap,
                                               float iconRotation, SymbolContent iconType, bool hasIconTextFit,
                                               bool allowVerticalPlacement)
    : line(std::move(line_)) {
    // A vertical icon is built only beside an upright one; without an icon both quad lists stay
    // unset, which differs from set but empty.
    if (icon) {
        iconQuads = buildIconQuads(*icon, iconRotation, iconType, hasIconTextFit);
        if (verticalIcon) {
            verticalIconQuads = buildIconQuads(*verticalIcon, iconRotation, iconType, hasIconTextFit);
        }
    }
    auto quadsOf = [&](const ShapedText& shaping) {
        return buildGlyphQuads(shaping, textOffset, layout.textRotate, layout.textRotationAlignment, alongLine,
                               imageMap, allowVerticalPlacement);
    };
    if (shaped.singleLine) {
        // One line reads the same however it is justified: only the first shaping is kept.
        for (const ShapedText* candidate : {&shaped.right(), &shaped.center, &shaped.left}) {
            if (candidate->hasGlyphs()) {
                // Whichever shaping is found lands in the right-justified slot. A single-line
                // label shaped only as centred therefore has right-justified quads and an empty
                // centre list.
                rightJustifiedGlyphQuads = quadsOf(*candidate);
                break;
            }
        }
    } else {
        if (shaped.right().hasGlyphs()) {
            rightJustifiedGlyphQuads = quadsOf(shaped.right());
        }
        if (shaped.center.hasGlyphs()) {
            centerJustifiedGlyphQuads = quadsOf(shaped.center);
        }
        if (shaped.left.hasGlyphs()) {
            leftJustifiedGlyphQuads = quadsOf(shaped.left);
        }
    }
    // Vertical quads do not depend on the single-line choice, so a one-line label can hold both a
    // horizontal and a vertical list.
    if (shaped.vertical.hasGlyphs()) {
        verticalGlyphQuads = quadsOf(shaped.vertical);
    }
}

// The geometry must not be null. Members are initialised in declaration order, so geometry and
// anchor are ready when the collision shapes read them; moving either below the shapes in the
// class would make them read unset members. The parameter geometry_ is already moved from by then.
SymbolInstance::SymbolInstance(const LabelAnchor& anchor_, std::shared_ptr<SymbolInstanceGeometry> geometry_,
                               const ShapedTextSet& shaped, const std::optional<ShapedIcon>& icon,
                               const std::optional<ShapedIcon>& verticalIcon, float textBoxScale_, float textPadding,
                               bool alongLine, const std::array<float, 2>& textOffset_, float iconBoxScale,
                               const BoxPadding& iconPadding, const std::array<float, 2>& iconOffset_,
                               const IndexedFeatureRef& feature, std::uint32_t layoutFeatureIndex_,
                               std::uint32_t dataFeatureIndex_, std::u16string key_, float overscaling,
                               float iconRotation, float textRotation,
                               std::optional<VariableAnchorOffsetCollection> variableAnchorOffsets_,
                               bool allowVerticalPlacement, SymbolContent iconContent)
    : geometry(std::move(geometry_)),
      anchor(anchor_),
      content(std::uint8_t(iconContent)),
      textCollisionShape(CollisionShape::forText(geometry->line, anchor, collisionShaping(shaped), textBoxScale_,
                                                 textPadding, alongLine, feature, overscaling, textRotation)),
      iconCollisionShape(
          CollisionShape::forIcon(geometry->line, anchor, icon, iconBoxScale, iconPadding, feature, iconRotation)),
      layoutFeatureIndex(layoutFeatureIndex_),
      dataFeatureIndex(dataFeatureIndex_),
      textOffset(textOffset_),
      iconOffset(iconOffset_),
      key(std::move(key_)),
      textBoxScale(textBoxScale_),
      variableAnchorOffsets(std::move(variableAnchorOffsets_)),
      singleLine(shaped.singleLine) {
    // The text bit follows from the quads, not from the shapings: text that shaped but gave no
    // quads leaves hasText() false.
    const SymbolInstanceGeometry& g = *geometry;
    if (!g.rightJustifiedGlyphQuads.empty() || !g.centerJustifiedGlyphQuads.empty() ||
        !g.leftJustifiedGlyphQuads.empty() || !g.verticalGlyphQuads.empty()) {
        content |= std::uint8_t(SymbolContent::Text);
    }
    // The vertical variants reuse the same anchor and line with 90 degrees added to the rotation.
    // A vertical icon shape is made only together with a vertical text shape.
    if (allowVerticalPlacement && shaped.vertical.hasGlyphs()) {
        verticalTextCollisionShape =
            CollisionShape::forText(g.line, anchor, shaped.vertical, textBoxScale_, textPadding, alongLine, feature,
                                    overscaling, textRotation + 90);
        if (verticalIcon) {
            verticalIconCollisionShape = CollisionShape::forIcon(g.line, anchor, verticalIcon, iconBoxScale,
                                                                 iconPadding, feature, iconRotation + 90);
        }
    }
    // The quad accessors dereference geometry and cannot be used after releaseGeometry(); these
    // counts can.
    rightJustifiedGlyphQuadsSize = std::uint32_t(g.rightJustifiedGlyphQuads.size());
    centerJustifiedGlyphQuadsSize = std::uint32_t(g.centerJustifiedGlyphQuads.size());
    leftJustifiedGlyphQuadsSize = std::uint32_t(g.leftJustifiedGlyphQuads.size());
    verticalGlyphQuadsSize = std::uint32_t(g.verticalGlyphQuads.size());
    iconQuadsSize = g.iconQuads ? std::uint32_t(g.iconQuads->size()) : 0;
    // Both bits may be set: 6 right-justified and 4 vertical quads give Horizontal and Vertical
    // together.
    if (rightJustifiedGlyphQuadsSize || centerJustifiedGlyphQuadsSize || leftJustifiedGlyphQuadsSize) {
        writingModes |= std::uint8_t(WritingMode::Horizontal);
    }
    if (verticalGlyphQuadsSize) {
        writingModes |= std::uint8_t(WritingMode::Vertical);
    }
}

std::vector<style::SymbolAnchorType> SymbolInstance::variableAnchors() const {
    std::vector<style::SymbolAnchorType> anchors;
    variableAnchors(anchors);
    return anchors;
}

// Clearing first means old entries never leak from one label into the next. Order and duplicates
// are kept, and a label without variable anchors gives an empty list.
void SymbolInstance::variableAnchors(std::vector<style::SymbolAnchorType>& anchors) const {
    anchors.clear();
    if (variableAnchorOffsets) {
        for (const auto& entry : *variableAnchorOffsets) {
            anchors.push_back(entry.anchorType);
        }
    }
}

// Tries right, centre, then left, and returns nothing when no horizontal variant was placed. The
// vertical index is not considered.
std::optional<std::uint32_t> SymbolInstance::firstPlacedHorizontalTextIndex() const {
    if (placedRightTextIndex) {
        return placedRightTextIndex;
    }
    if (placedCenterTextIndex) {
        return placedCenterTextIndex;
    }
    return placedLeftTextIndex;
}

// Walks the guards in declaration order and reports the first broken one, counted from 1: number 9
// is the guard right after textCollisionShape, so damage lies at or near that field. The flag is
// mutable so that this const method can latch it.
bool SymbolInstance::check(const util::SourceLocation* location) const {
    if (corrupted) {
        return false;
    }
    const GuardWord* guards[] = {&guard1,  &guard2,  &guard3,  &guard4,  &guard5,  &guard6,  &guard7,
                                 &guard8,  &guard9,  &guard10, &guard11, &guard12, &guard13, &guard14,
                                 &guard15, &guard16, &guard17, &guard18, &guard19, &guard20, &guard21,
                                 &guard22, &guard23, &guard24, &guard25, &guard26, &guard27, &guard28};
    for (std::size_t i = 0; i < std::size(guards); ++i) {
        if (!guards[i]->intact()) {
            corrupted = true;
            logMessage(LogSeverity::Error, LogEvent::Crash,
                       "SymbolInstance corrupted at " + std::to_string(i + 1) + " with value " +
                           std::to_string(guards[i]->read()) + locationText(location));
            return false;
        }
    }
    // An oversized key counts as damage even with all guards intact; exactly maxKeyLength units
    // still pass.
    if (key.size() > maxKeyLength) {
        corrupted = true;
        logMessage(LogSeverity::Error, LogEvent::Crash,
                   "SymbolInstance key corrupted with size=" + std::to_string(key.size()) + locationText(location));
        return false;
    }
    return true;
}

// Tests the placed indexes against the vertex counts they point into; the guards are not looked at
// here. Unset indexes are skipped, and with a count of 12 index 11 passes while 12 fails.
bool SymbolInstance::checkIndexes(std::size_t textCount, std::size_t iconCount, std::size_t sdfIconCount,
                                  const util::SourceLocation* location) const {
    if (corrupted) {
        return false;
    }
    // SDF and RGBA icons are counted separately, so the content bit picks the limit for both icon
    // indexes.
    const std::size_t iconLimit = hasSdfIcon() ? sdfIconCount : iconCount;
    const std::pair<const std::optional<std::uint32_t>*, std::size_t> indexes[] = {
        {&placedRightTextIndex, textCount}, {&placedCenterTextIndex, textCount},
        {&placedLeftTextIndex, textCount},  {&placedVerticalTextIndex, textCount},
        {&placedIconIndex, iconLimit},      {&placedVerticalIconIndex, iconLimit},
    };
    for (const auto& [index, count] : indexes) {
        if (*index && **index >= count) {
            corrupted = true;
            logMessage(LogSeverity::Error, LogEvent::Crash,
                       "SymbolInstance index corrupted with value=" + std::to_string(**index) +
                           " size=" + std::to_string(count) + locationText(location));
            return false;
        }
    }
    return true;
}

}  // namespace vdr
