// The per-frame writes of a placement's results into symbol buckets.
#include <vdr/layout/placement.hpp>

#include <vdr/layout/cross_tile_symbol_index.hpp>
#include <vdr/layout/label_plane_projection.hpp>
#include <vdr/layout/symbol_instance.hpp>
#include <vdr/layout/symbol_placement_bucket.hpp>
#include <vdr/style/layers/generated/symbol_layer_impl.hpp>
#include <vdr/text/shaping.hpp>
#include <vdr/util/logging.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vdr {

using style::AlignmentType;
using style::TextWritingModeType;

namespace {

// Callers pass four vertices per box or circle, so a count of 4 * boxes.size() keeps these
// vertices in step with the shapes they describe.
void appendCopies(std::vector<CollisionDynamicVertex>& vertices, std::size_t count, bool placed, bool notUsed,
                  const std::array<float, 2>& shift) {
    vertices.insert(vertices.end(), count,
                    CollisionDynamicVertex{std::uint16_t(placed), std::uint16_t(notUsed), shift[0], shift[1]});
}

// An absent index and one past the end of the list are both ignored, so a label without this
// variant needs no test at the call site.
template <typename F>
void forIndex(const std::optional<std::uint32_t>& index, std::vector<PlacedSymbol>& symbols, const F& f) {
    if (index && *index < symbols.size())
        f(symbols[*index]);
}

}  // namespace

// The seen set spans the whole layer, so a label found in several tiles takes its opacity from the
// first bucket that holds it. Opacities go first because the dynamic vertices depend on the hidden
// flags, orientations and cross-tile IDs written there; when opacities are not updated, the values
// of an earlier update stay in force.
void Placement::updateLayerBuckets(const LayerPlacementData& layer, const TransformState& state,
                                   bool updateOpacities) const {
    CrossTileIDSet seen;
    for (const BucketPlacementData& data : layer.placementData) {
        // Entries whose sort key range starts past 0 are skipped. Were a bucket to be handled
        // twice here, the second pass would find its own IDs in the seen set and give its labels
        // the duplicate opacity.
        if (!data.bucket || (data.sortKeyRange && data.sortKeyRange->start != 0))
            continue;
        if (updateOpacities)
            updateBucketOpacities(*data.bucket, state, seen);
        const bool dynamic = updateBucketDynamicVertices(*data.bucket, state, data.tile);
        data.bucket->placedVerticesRewritten(updateOpacities, dynamic);
    }
}

// Rebuilds the opacity and collision debug vertices by walking the symbol instances and appending.
// Nothing in these buffers names the label it belongs to: position alone ties an opacity to its
// quad, so the amount appended per instance has to match the layout vertices. On the way it sets
// the hidden, orientation and cross-tile ID fields of the placed symbols, which
// updateBucketDynamicVertices reads next.
void Placement::updateBucketOpacities(SymbolPlacementBucket& bucket, const TransformState& state,
                                      CrossTileIDSet& seen) const {
    constexpr SymbolQuadBuffer quadBuffers[] = {SymbolQuadBuffer::Text, SymbolQuadBuffer::Icon,
                                                SymbolQuadBuffer::SdfIcon};
    // The loop below appends, so whatever the last update wrote has to go first; otherwise the old
    // opacities would keep the front of the buffer and the new ones would follow them.
    for (const SymbolQuadBuffer b : quadBuffers) {
        if (bucket.hasBufferGeometry(b))
            bucket.opacityVertices(b).clear();
    }
    auto* textBoxes = bucket.collisionDynamicVertices(CollisionDebugBuffer::TextBoxes);
    auto* iconBoxes = bucket.collisionDynamicVertices(CollisionDebugBuffer::IconBoxes);
    auto* textCircles = bucket.collisionDynamicVertices(CollisionDebugBuffer::TextCircles);
    auto* iconCircles = bucket.collisionDynamicVertices(CollisionDebugBuffer::IconCircles);
    // A null pointer means the bucket has no such debug buffer; the code below tests for it before
    // appending.
    for (auto* v : {textBoxes, iconBoxes, textCircles, iconCircles}) {
        if (v)
            v->clear();
    }

    const style::SymbolLayoutProperties& layout = bucket.symbolLayout();
    const bool textAllowOverlap = layout.textAllowOverlap.asConstant();
    const bool iconAllowOverlap = layout.iconAllowOverlap.asConstant();
    const bool hasIconGeometry =
        bucket.hasBufferGeometry(SymbolQuadBuffer::Icon) || bucket.hasBufferGeometry(SymbolQuadBuffer::SdfIcon);
    // Overlap permission is not enough when the text depends on an icon: with text overlap
    // allowed, icon overlap not allowed and icon geometry present, text counts as always shown
    // just when the icon is optional. The icon rule below mirrors this.
    const bool alwaysShowText =
        textAllowOverlap && (iconAllowOverlap || !hasIconGeometry || layout.iconOptional.asConstant());
    const bool alwaysShowIcon =
        iconAllowOverlap &&
        (textAllowOverlap || !bucket.hasBufferGeometry(SymbolQuadBuffer::Text) || layout.textOptional.asConstant());
    // Serves labels that have no entry in the opacities of this placement. For screen-space
    // symbols and freshly reloaded buckets it starts from the always-show flags instead of the
    // default state.
    SymbolOpacity defaultOpacity;
    if (layout.symbolScreenSpace.asConstant() || bucket.justReloaded()) {
        defaultOpacity = SymbolOpacity(alwaysShowText, alwaysShowIcon, true);
    }
    const SymbolOpacity duplicateOpacity;

    const bool allowVertical = bucket.allowsVerticalPlacement();
    const bool variablePlacement = bucket.hasVariablePlacement();
    const bool rotateWithMap = layout.textRotationAlignment.asConstant() == AlignmentType::Map;
    const bool pitchWithMap = layout.textPitchAlignment.asConstant() == AlignmentType::Map;
    const bool iconTextFit = layout.iconTextFit.asConstant() != style::IconTextFitType::None;
    const float bearing = float(state.getBearing());

    auto& textSymbols = bucket.placedSymbols(SymbolQuadBuffer::Text);
    auto& textOpacity = bucket.opacityVertices(SymbolQuadBuffer::Text);
    const std::size_t textCount = textSymbols.size();
    const std::size_t iconCount = bucket.placedSymbols(SymbolQuadBuffer::Icon).size();
    const std::size_t sdfIconCount = bucket.placedSymbols(SymbolQuadBuffer::SdfIcon).size();

    // The shift of a text box, and whether the box is unused (a variable label without an anchor).
    const auto textBoxShift = [&](std::uint32_t id) -> std::pair<std::array<float, 2>, bool> {
        // Without variable anchors the box stays where layout put it. With them, a label missing
        // from anchorChoices has no anchor to draw a box for, so its vertices are kept but flagged
        // as not used.
        if (!variablePlacement)
            return {{0, 0}, false};
        const auto found = anchorChoices.find(id);
        if (found == anchorChoices.end())
            return {{0, 0}, true};
        const AnchorChoice& c = found->second;
        return {variableAnchorShift(c.anchor, {c.textOffsetX, c.textOffsetY}, c.width, c.height, c.textBoxScale,
                                    bearing, rotateWithMap, pitchWithMap),
                false};
    };
    // The shift is returned even when there is no text box buffer, because icon boxes fitted to
    // the text have to move by the same amount. Shapes along a line return a zero shift and are
    // left to appendCircles.
    const auto appendTextBoxes = [&](const CollisionShape& shape, bool placed, std::uint32_t id) {
        std::array<float, 2> shift{0, 0};
        if (shape.alongLine)
            return shift;
        const auto [s, notUsed] = textBoxShift(id);
        shift = s;
        if (textBoxes)
            appendCopies(*textBoxes, 4 * shape.boxes.size(), placed, notUsed, shift);
        return shift;
    };
    // Recorded circles are found by the address of the collision shape, so the instance must still
    // hold the same shape object that was placed. Entries that are not circles keep their four
    // vertices but are flagged as not used; a shape with no record falls back to four vertices per
    // box.
    const auto appendCircles = [&](std::vector<CollisionDynamicVertex>* vertices, const CollisionShape& shape,
                                   bool placed) {
        if (!vertices || !shape.alongLine)
            return;
        const auto found = debugCircles.find(&shape);
        if (found != debugCircles.end()) {
            for (const ScreenShape& s : found->second)
                appendCopies(*vertices, 4, placed, s.kind != ScreenShape::Circle, {0, 0});
        } else {
            appendCopies(*vertices, 4 * shape.boxes.size(), placed, false, {0, 0});
        }
    };

    bool stopped = false;
    for (const SymbolInstance& instance : bucket.symbolInstances()) {
        // A skipped instance appends nothing, which leaves the buffers short; the padding after
        // the loop makes up the count.
        if (!instance.check(nullptr))
            continue;
        const std::uint32_t id = instance.crossTileID;
        SymbolOpacity opacity = defaultOpacity;
        // The duplicate test comes before the lookup in opacities, so a label already handled in
        // another bucket of the layer gets the duplicate opacity even when this placement has a
        // visible one for its ID.
        if (seen.contains(id)) {
            opacity = duplicateOpacity;
        } else if (const auto found = opacities.find(id); found != opacities.end()) {
            opacity = found->second;
        }
        // Inserted after the test above; the other way round, the first copy of a label would
        // count as its own duplicate.
        seen.insert(id);

        // The indexes are verified before anything is appended for this instance. On failure the
        // loop ends, and the instances not reached are covered by the hidden padding below.
        if ((instance.hasText() || instance.hasIcon()) &&
            !instance.checkIndexes(textCount, iconCount, sdfIconCount, nullptr)) {
            stopped = true;
            break;
        }
        const bool hidden = opacity.isHidden();

        const SymbolOpacityVertex textVertex{packOpacity(opacity.text)};
        std::size_t textVertices = 0;
        // Writes the current hidden state, so it also shows a symbol again that an earlier update
        // hid. An absent variant adds no vertices; one with 3 quads adds 12.
        const auto hideText = [&](const std::optional<std::uint32_t>& index, std::uint32_t quads) {
            if (!index)
                return;
            textVertices += 4 * std::size_t(quads);
            forIndex(index, textSymbols, [&](PlacedSymbol& s) { s.hidden = hidden; });
        };
        hideText(instance.placedRightTextIndex, instance.rightJustifiedGlyphQuadsSize);
        // For a single-line label just the right-justified variant is counted. Adding the center
        // and left sizes as well would lengthen its run of opacities and shift those of the labels
        // after it.
        if (!instance.singleLine) {
            hideText(instance.placedCenterTextIndex, instance.centerJustifiedGlyphQuadsSize);
            hideText(instance.placedLeftTextIndex, instance.leftJustifiedGlyphQuadsSize);
        }
        hideText(instance.placedVerticalTextIndex, instance.verticalGlyphQuadsSize);
        // The variants share one opacity, so their vertices go in as a single run. Which variant
        // is drawn is settled through orientation and cross-tile ID, not here.
        textOpacity.insert(textOpacity.end(), textVertices, textVertex);

        TextWritingModeType orientation = TextWritingModeType::Horizontal;
        // Without an entry in orientations the label counts as horizontal for the justification
        // step, and the orientations stored in its placed symbols are left as they were.
        if (allowVertical) {
            if (const auto found = orientations.find(id); found != orientations.end()) {
                orientation = found->second;
                if (instance.checkIndexes(textCount, iconCount, sdfIconCount, nullptr))
                    markUsedOrientation(bucket, orientation, instance);
            }
        }
        // Needs the orientation found above: a vertical label uses its one vertical variant, a
        // horizontal one the variant that matches the justification of its anchor.
        if (const auto found = anchorChoices.find(id); found != anchorChoices.end())
            markUsedJustification(bucket, found->second.anchor, instance, orientation);

        const SymbolQuadBuffer iconBuffer = instance.hasSdfIcon() ? SymbolQuadBuffer::SdfIcon : SymbolQuadBuffer::Icon;
        auto& iconSymbols = bucket.placedSymbols(iconBuffer);
        std::size_t iconVertices = 0;
        // The horizontal and vertical icons have the same quad count: with iconQuadsSize 1 and
        // both present, 8 vertices are appended.
        for (const auto* index : {&instance.placedIconIndex, &instance.placedVerticalIconIndex}) {
            if (!*index)
                continue;
            iconVertices += 4 * std::size_t(instance.iconQuadsSize);
            forIndex(*index, iconSymbols, [&](PlacedSymbol& s) { s.hidden = hidden; });
        }
        auto& iconOpacity = bucket.opacityVertices(iconBuffer);
        iconOpacity.insert(iconOpacity.end(), iconVertices, SymbolOpacityVertex{packOpacity(opacity.icon)});

        const std::array<float, 2> textShift = appendTextBoxes(instance.textCollisionShape, opacity.text.placed, id);
        std::array<float, 2> verticalTextShift{0, 0};
        if (allowVertical && instance.verticalTextCollisionShape)
            verticalTextShift = appendTextBoxes(*instance.verticalTextCollisionShape, opacity.text.placed, id);
        // Icons fitted to the text follow its shift, so their boxes take the shift worked out for
        // the text; other icon boxes stay unshifted.
        if (iconBoxes) {
            if (!instance.iconCollisionShape.alongLine)
                appendCopies(*iconBoxes, 4 * instance.iconCollisionShape.boxes.size(), opacity.icon.placed, false,
                             iconTextFit ? textShift : std::array<float, 2>{0, 0});
            if (allowVertical && instance.verticalIconCollisionShape && !instance.verticalIconCollisionShape->alongLine)
                appendCopies(*iconBoxes, 4 * instance.verticalIconCollisionShape->boxes.size(), opacity.text.placed,
                             false, iconTextFit ? verticalTextShift : std::array<float, 2>{0, 0});
        }
        appendCircles(iconCircles, instance.iconCollisionShape, opacity.icon.placed);
        appendCircles(textCircles, instance.textCollisionShape, opacity.text.placed);
    }

    // A label left without opacities shifts everything after it; hidden
    // opacities keep the counts equal to the layout vertices, so that drawing
    // never reads past the buffer.
    bool padded = false;
    for (const SymbolQuadBuffer b : quadBuffers) {
        if (!bucket.hasBufferGeometry(b))
            continue;
        auto& vertices = bucket.opacityVertices(b);
        // Dynamic vertices are written one per layout vertex as well.
        const std::size_t expected = std::max(bucket.layoutVertexCount(b), bucket.dynamicVertices(b).size());
        // With 48 vertices expected and 40 written, 8 zero opacities are added at the end. A
        // buffer that is already long enough is left alone.
        if (vertices.size() < expected) {
            vertices.resize(expected, SymbolOpacityVertex{0.0f});
            padded = true;
        }
    }
    if (padded) {
        // The flag is static, so the message is logged once per process, whichever bucket comes up
        // short first; later shortfalls are padded silently.
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) {
            Logger::record(LogSeverity::Error, LogEvent::Crash,
                           "Symbol opacities were incomplete for bucket " + std::to_string(bucket.bucketInstanceID()) +
                               ": the rest are hidden");
        }
    }
    // After a failed index check the feature order and the query data keep their earlier state;
    // the padding has already made the buffers long enough to draw.
    if (stopped)
        return;

    // The order depends on the bearing, so it is renewed here and then handed to the query hold of
    // this bucket. Without that step, rendered-feature queries would go on using the order of an
    // earlier update.
    bucket.sortFeatures(bearing);
    bucket.checkIntegrity();
    if (const auto found = queryData.find(bucket.bucketInstanceID()); found != queryData.end()) {
        found->second.featureSortOrder = bucket.featureSortOrder();
    }
}

// Symbols of the orientation not chosen get an empty placedOrientation, which
// updateBucketDynamicVertices takes as a sign to hide them. For a Vertical label the vertical text
// and icon receive Vertical, while the right, center and left text and the horizontal icon are
// emptied.
void Placement::markUsedOrientation(SymbolPlacementBucket& bucket, TextWritingModeType orientation,
                                    const SymbolInstance& instance) {
    const std::optional<TextWritingModeType> horizontal =
        orientation == TextWritingModeType::Horizontal ? std::optional(orientation) : std::nullopt;
    const std::optional<TextWritingModeType> vertical =
        orientation == TextWritingModeType::Vertical ? std::optional(orientation) : std::nullopt;
    auto& text = bucket.placedSymbols(SymbolQuadBuffer::Text);
    forIndex(instance.placedRightTextIndex, text, [&](PlacedSymbol& s) { s.placedOrientation = horizontal; });
    if (!instance.singleLine) {
        forIndex(instance.placedCenterTextIndex, text, [&](PlacedSymbol& s) { s.placedOrientation = horizontal; });
        forIndex(instance.placedLeftTextIndex, text, [&](PlacedSymbol& s) { s.placedOrientation = horizontal; });
    }
    forIndex(instance.placedVerticalTextIndex, text, [&](PlacedSymbol& s) { s.placedOrientation = vertical; });
    auto& icons = bucket.placedSymbols(instance.hasSdfIcon() ? SymbolQuadBuffer::SdfIcon : SymbolQuadBuffer::Icon);
    forIndex(instance.placedIconIndex, icons, [&](PlacedSymbol& s) { s.placedOrientation = horizontal; });
    forIndex(instance.placedVerticalIconIndex, icons, [&](PlacedSymbol& s) { s.placedOrientation = vertical; });
}

// Gives the chosen justification the cross-tile ID of the label and the others 0, which hides them
// in the variable-anchor pass. With right, center and left at 4, 5 and 6 and an anchor that
// resolves to Left, symbol 6 gets the ID while 4 and 5 get 0.
void Placement::markUsedJustification(SymbolPlacementBucket& bucket, style::TextVariableAnchorType anchor,
                                      const SymbolInstance& instance, TextWritingModeType orientation) const {
    std::optional<std::uint32_t> used;
    if (orientation == TextWritingModeType::Vertical) {
        used = instance.placedVerticalTextIndex;
    } else {
        switch (justifyForAnchor(anchor)) {
            case style::TextJustifyType::Center:
                used = instance.placedCenterTextIndex;
                break;
            case style::TextJustifyType::Left:
                used = instance.placedLeftTextIndex;
                break;
            case style::TextJustifyType::Right:
                used = instance.placedRightTextIndex;
                break;
            // Nothing is chosen here, so all variants present keep the label's ID, as they also do
            // when the chosen variant has no index.
            case style::TextJustifyType::Auto:
                break;
        }
    }
    auto& text = bucket.placedSymbols(SymbolQuadBuffer::Text);
    const auto mark = [&](const std::optional<std::uint32_t>& index) {
        if (!index || *index >= text.size())
            return;
        // Comparing indexes, not variants, matters when several justifications share one symbol:
        // equal indexes all count as the used one, so no later call zeroes it. Writing the ID also
        // revives a symbol that an earlier anchor choice had zeroed.
        text[*index].crossTileID = (used && *used != *index) ? 0u : instance.crossTileID;
    };
    // The horizontal variants are not touched for a vertical label; markUsedOrientation has
    // already emptied their orientation.
    if (orientation == TextWritingModeType::Vertical) {
        mark(instance.placedVerticalTextIndex);
    } else {
        mark(instance.placedRightTextIndex);
        mark(instance.placedCenterTextIndex);
        mark(instance.placedLeftTextIndex);
    }
}

// Takes one of three routes: labels along lines are reprojected, variable-anchor text is placed
// again from its chosen anchor, and text that may be vertical is rewritten to show one
// orientation. The result says whether dynamic vertices were rewritten; updateLayerBuckets passes
// it on to the bucket. Positions here depend on the camera, so this runs even when opacities are
// not updated.
bool Placement::updateBucketDynamicVertices(SymbolPlacementBucket& bucket, const TransformState& state,
                                            const PlacementTile& tile) const {
    const style::SymbolLayoutProperties& layout = bucket.symbolLayout();
    const float zoom = float(state.getZoom());
    const bool allowVertical = bucket.allowsVerticalPlacement();
    const bool hasText = bucket.hasBufferGeometry(SymbolQuadBuffer::Text);
    const bool hasIcons =
        bucket.hasBufferGeometry(SymbolQuadBuffer::Icon) || bucket.hasBufferGeometry(SymbolQuadBuffer::SdfIcon);
    const bool alongLine = layout.symbolPlacement.asConstant() != style::SymbolPlacementType::Point;
    const bool variableText = bucket.hasVariablePlacement() && hasText;
    // Fitted icons have to move or vanish with their text, so they are rewritten just in the two
    // modes where the text itself can move or change orientation.
    const bool fitIcons =
        layout.iconTextFit.asConstant() != style::IconTextFitType::None && (allowVertical || variableText) && hasIcons;
    const std::uint8_t canonicalZ = tile.id.canonical.z;

    // Covers the placements other than Point. Text or icons not aligned to the map are not
    // reprojected, and with neither aligned the result is false.
    if (alongLine) {
        bool result = false;
        if (layout.iconRotationAlignment.asConstant() == AlignmentType::Map) {
            const bool pitchWithMap = layout.iconPitchAlignment.asConstant() == AlignmentType::Map;
            const bool keepUpright = layout.iconKeepUpright.asConstant();
            for (const SymbolQuadBuffer b : {SymbolQuadBuffer::SdfIcon, SymbolQuadBuffer::Icon}) {
                if (!bucket.hasBufferGeometry(b))
                    continue;
                reprojectLineSymbols(bucket.dynamicVertices(b), bucket.placedSymbols(b), tile.matrix, pitchWithMap,
                                     true, keepUpright, canonicalZ, bucket.iconSizeAt(zoom), state);
                result = true;
            }
        }
        if (hasText && layout.textRotationAlignment.asConstant() == AlignmentType::Map) {
            reprojectLineSymbols(bucket.dynamicVertices(SymbolQuadBuffer::Text),
                                 bucket.placedSymbols(SymbolQuadBuffer::Text), tile.matrix,
                                 layout.textPitchAlignment.asConstant() == AlignmentType::Map, true,
                                 layout.textKeepUpright.asConstant(), canonicalZ, bucket.textSizeAt(zoom), state);
            result = true;
        }
        return result;
    }

    if (variableText) {
        auto& dynamic = bucket.dynamicVertices(SymbolQuadBuffer::Text);
        dynamic.clear();
        // Reset first and raised again by the first symbol that gets a position, so the flag tells
        // whether this pass placed any variable text.
        bucket.setVariablePlacementUsed(false);
        const SizeAtZoom size = bucket.textSizeAt(zoom);
        const float tileScale = std::pow(2.0f, zoom - float(tile.id.overscaledZ));
        // Comes to 16 when the zoom equals canonicalZ and to 8 one level further in. The scale
        // above uses overscaledZ instead, so for an overscaled tile the two start from different
        // zooms.
        const float pixelsToTileUnits = float(8192.0 / (std::pow(2.0, double(zoom) - canonicalZ) * 512.0));
        const bool pitchWithMap = layout.textPitchAlignment.asConstant() == AlignmentType::Map;
        const bool rotateWithMap = layout.textRotationAlignment.asConstant() == AlignmentType::Map;
        const mat4 labelPlane = labelPlaneMatrix(tile.matrix, pitchWithMap, rotateWithMap, state, pixelsToTileUnits);
        const float cameraToCenter = state.getCameraToCenterDistance();
        const float pitch = float(state.getPitch());
        std::unordered_map<std::uint32_t, std::pair<std::size_t, PlanePoint>> shifts;
        const auto& symbols = bucket.placedSymbols(SymbolQuadBuffer::Text);
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const PlacedSymbol& symbol = symbols[i];
            const std::size_t glyphs = symbol.glyphOffsets.size();
            const bool skipOrientation = allowVertical && !symbol.placedOrientation;
            const auto choice = anchorChoices.find(symbol.crossTileID);
            // Skipped symbols still write vertices for their glyphs, because later symbols are
            // found by position in the buffer. A cross-tile ID of 0 marks a justification that
            // markUsedJustification did not choose.
            if (symbol.hidden || skipOrientation || symbol.crossTileID == 0 || choice == anchorChoices.end()) {
                hideGlyphVertices(glyphs, dynamic);
                continue;
            }
            bucket.setVariablePlacementUsed(true);
            const AnchorChoice& c = choice->second;
            const PlanePoint anchor{symbol.anchorPoint[0], symbol.anchorPoint[1]};
            // For pitched text this projection supplies just the depth p.w, and the position is
            // worked out further down; otherwise the same projection gives both depth and
            // position.
            const PlaneProjection p = projectToPlane(anchor, pitchWithMap ? tile.matrix : labelPlane);
            // Half of the size follows perspective and half stays fixed. At a depth equal to
            // cameraToCenter the factor is 1, at twice that depth 0.75, so a size of 48 gives r =
            // 48 * 0.75 / 24 = 1.5 there.
            float r = sizeForSymbol(size, symbol) * (0.5f + 0.5f * cameraToCenter / p.w) / 24.0f;
            // Pitched shifts are added to tile coordinates, so r is brought to the tile's scale: a
            // tilePixelRatio of 16 with a tileScale of 2 multiplies it by 8.
            if (pitchWithMap)
                r *= bucket.tilePixelRatio() / tileScale;
            const auto [h, v] = anchorFractions(c.anchor);
            // Moves the box so that the anchor, not its center, lands on the point. With no
            // offset, width 40, textBoxScale 2 and h = 0 the horizontal shift is 10 * r; h = 0.5
            // leaves just the text offset.
            const PlanePoint shift{(c.textOffsetX - c.width * (h - 0.5f) / c.textBoxScale) * r,
                                   (c.textOffsetY - c.height * (v - 0.5f) / c.textBoxScale) * r};
            PlanePoint point;
            // Pitched text is shifted in tile space and projected afterwards, so the shift is
            // foreshortened with the map; the other cases add it to the point already projected.
            if (pitchWithMap) {
                point = projectToPlane({anchor.x + shift.x, anchor.y + shift.y}, labelPlane).point;
            } else if (rotateWithMap) {
                const float cs = std::cos(pitch), sn = std::sin(pitch);
                point = {p.point.x + cs * shift.x + sn * shift.y, p.point.y - sn * shift.x + cs * shift.y};
            } else {
                point = {p.point.x + shift.x, p.point.y + shift.y};
            }
            // Remembered under the icon's index, so that the icon pass below can put the fitted
            // icon on the very point its text received.
            if (fitIcons && symbol.placedIconIndex)
                shifts[*symbol.placedIconIndex] = {i, point};
            for (std::size_t g = 0; g < glyphs; ++g)
                pushGlyphVertices(point, symbol.angle, dynamic);
        }
        // When no variable text was placed, the icon vertices are left as they are. Otherwise both
        // icon buffers are rebuilt, and an icon whose text got no position is hidden along with
        // it.
        if (fitIcons && bucket.variablePlacementUsed()) {
            for (const SymbolQuadBuffer b : {SymbolQuadBuffer::Icon, SymbolQuadBuffer::SdfIcon}) {
                auto& iconDynamic = bucket.dynamicVertices(b);
                iconDynamic.clear();
                const auto& icons = bucket.placedSymbols(b);
                for (std::size_t j = 0; j < icons.size(); ++j) {
                    const PlacedSymbol& icon = icons[j];
                    const auto found = shifts.find(std::uint32_t(j));
                    if (icon.hidden || (!icon.placedOrientation && allowVertical) || found == shifts.end()) {
                        hideGlyphVertices(icon.glyphOffsets.size(), iconDynamic);
                        continue;
                    }
                    for (std::size_t g = 0; g < icon.glyphOffsets.size(); ++g)
                        pushGlyphVertices(found->second.second, icon.angle, iconDynamic);
                }
            }
        }
        return true;
    }

    // Reached by point labels with fixed anchors. No projection is needed: the anchor point is
    // written back unchanged, and the rewrite serves to hide the orientation that was not chosen.
    if (allowVertical && hasText) {
        const auto rewrite = [&](SymbolQuadBuffer b) {
            auto& dynamic = bucket.dynamicVertices(b);
            dynamic.clear();
            for (const PlacedSymbol& symbol : bucket.placedSymbols(b)) {
                const std::size_t glyphs = symbol.glyphOffsets.size();
                if (symbol.hidden || !symbol.placedOrientation) {
                    hideGlyphVertices(glyphs, dynamic);
                } else {
                    for (std::size_t g = 0; g < glyphs; ++g)
                        pushGlyphVertices({symbol.anchorPoint[0], symbol.anchorPoint[1]}, symbol.angle, dynamic);
                }
            }
        };
        rewrite(SymbolQuadBuffer::Text);
        if (fitIcons) {
            rewrite(SymbolQuadBuffer::Icon);
            rewrite(SymbolQuadBuffer::SdfIcon);
        }
        return true;
    }
    return false;
}

}  // namespace vdr
