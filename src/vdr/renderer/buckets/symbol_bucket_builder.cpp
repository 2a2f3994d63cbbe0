/*
 * Moves the symbol instances out of a finished layout into a new bucket, then writes their quads
 * into its vertex and index buffers. build reserves space first, then for each instance places
 * icons before text, because text runs store the index of the icon placed for them. Each run
 * pushes its placed symbol before its quads, and paint values follow once the quads are in, since
 * the binders are given the current vertex count. Quads are released as the loop advances, so
 * whatever needs them must run earlier. Collision shapes are added afterwards, on request.
 */
#include <vdr/renderer/buckets/symbol_bucket_builder.hpp>

#include <vdr/layout/symbol_bucket_maker.hpp>
#include <vdr/layout/symbol_layout.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/util/saturating_cast.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vdr {

namespace {

constexpr std::uint8_t verticalMode = std::uint8_t(WritingMode::Vertical);
constexpr float rightAngle = 1.5707964f;

// Where the layout's own checks report from.
constexpr util::SourceLocation createBucketAt{"src/vdr/layout/symbol_layout", 0, "SymbolLayout::createBucket"};
constexpr util::SourceLocation debugBuffersAt{"src/vdr/layout/symbol_layout", 0, "SymbolLayout::addToDebugBuffers"};

// The cap of 32640 is 255 * 128, so a result stays below 32768 and addQuad can double it and add a
// flag bit without leaving 16 bits. Size 16.5 gives 2112; a negative size gives 0.
std::uint16_t packSize(float size) {
    // Seven fraction bits, saturating at 255.
    return std::uint16_t(std::min(std::uint32_t(std::max(size * 128.0f, 0.0f)), 32640u));
}

// Measures along the line from the anchor to each point, growing in both directions. For points at
// x = 0, 10, 20, 30 with the anchor at x = 14 on segment 1, the result is {14, 4, 6, 16}. An
// anchor without a segment leaves zeros, one per point.
std::vector<float> tileDistances(const TilePointList& line, const LabelAnchor& anchor) {
    std::vector<float> distances(line.size(), 0.0f);
    if (!anchor.segment || line.empty())
        return distances;
    // A segment past the end is held at the last point; the forward loop then has nothing to do
    // and the whole line is measured backward.
    const std::size_t segment = std::min<std::size_t>(*anchor.segment, line.size() - 1);
    const auto distance = [](float ax, float ay, const Point<std::int16_t>& b) {
        return std::hypot(float(b.x) - ax, float(b.y) - ay);
    };
    float sum = 0;
    float x = anchor.x, y = anchor.y;
    for (std::size_t i = segment + 1; i < line.size(); ++i) {
        sum += distance(x, y, line[i]);
        distances[i] = sum;
        x = line[i].x;
        y = line[i].y;
    }
    // The walk back starts over from the anchor; carrying the forward sum on would add the far
    // half of the line to these points.
    sum = 0;
    x = anchor.x;
    y = anchor.y;
    for (std::size_t i = segment + 1; i-- > 0;) {
        sum += distance(x, y, line[i]);
        distances[i] = sum;
        x = line[i].x;
        y = line[i].y;
    }
    return distances;
}

}  // namespace

SymbolBucketBuilder::SymbolBucketBuilder(SymbolLayout& layout_, const CanonicalTileID& canonical_)
    : layout(layout_), canonical(canonical_) {}

// Appends four vertices and six indices for one quad. The placed symbol at placedSymbolIndex must
// already be in the buffer, because the quad's horizontal glyph offset is recorded there.
std::uint32_t SymbolBucketBuilder::addQuad(SymbolBucket::Buffer& buffer, const std::array<float, 2>& sizeRange,
                                           const LabelQuad& quad, const std::array<float, 2>& anchor,
                                           std::size_t placedSymbolIndex, float sortKey) {
    auto& segments = buffer.segments;
    // Indices count from the segment's own first vertex and are stored in 16 bits, so a segment
    // closes before four more vertices would pass the limit. Sort keys further apart than
    // FLT_EPSILON close it too, so such quads do not share a segment.
    if (segments.empty() || segments.back().vertexLength + 4 > maxSegmentVertices ||
        std::fabs(segments.back().sortKey - sortKey) > FLT_EPSILON) {
        segments.push_back({std::uint32_t(buffer.sharedVertices->elements()),
                            std::uint32_t(buffer.triangles.elements()), 0, 0, sortKey});
    }
    DrawSegment& segment = segments.back();
    const std::uint32_t index = segment.vertexLength;

    const auto anchorX = std::int16_t(anchor[0]);
    const auto anchorY = std::int16_t(anchor[1]);
    // The lowest bit tells SDF quads from others, with the size shifted above it: size 16 packs to
    // 2048, then 4096, or 4097 for SDF. The upper size is stored without the shift, so the two
    // must be unpacked differently.
    const std::uint16_t minSize = std::uint16_t(packSize(sizeRange[0]) * 2 + (quad.isSDF ? 1 : 0));
    const std::uint16_t maxSize = packSize(sizeRange[1]);
    const auto fontScaleX = std::int16_t(quad.minFontScale.x * 256);
    const auto fontScaleY = std::int16_t(quad.minFontScale.y * 256);
    // Corners are stored in 1/32 steps and pixel offsets in 1/16, so a corner at 10.5 becomes 336.
    // Only the vertical glyph offset is folded in; the horizontal one goes to the placed symbol
    // instead.
    const auto vertex = [&](const Point<float>& corner, std::uint16_t texX, std::uint16_t texY, float pixelX,
                            float pixelY) {
        SymbolLayoutVertex v;
        // Offsets past the 16-bit range stop at its bounds: wrapped, a far glyph would draw beside the anchor.
        v.posOffset = {anchorX, anchorY, util::saturatingCast<std::int16_t>(std::round(corner.x * 32)),
                       util::saturatingCast<std::int16_t>(std::round((corner.y + quad.glyphOffset.y) * 32))};
        v.data = {texX, texY, minSize, maxSize};
        v.pixelOffset = {util::saturatingCast<std::int16_t>(pixelX * 16),
                         util::saturatingCast<std::int16_t>(pixelY * 16), fontScaleX, fontScaleY};
        buffer.sharedVertices->emplaceBack(v);
    };
    const AtlasRect& tex = quad.tex;
    const auto& tl = quad.pixelOffsetTL;
    const auto& br = quad.pixelOffsetBR;
    vertex(quad.tl, tex.x, tex.y, tl.x, tl.y);
    vertex(quad.tr, std::uint16_t(tex.x + tex.w), tex.y, br.x, tl.y);
    vertex(quad.bl, tex.x, std::uint16_t(tex.y + tex.h), tl.x, br.y);
    vertex(quad.br, std::uint16_t(tex.x + tex.w), std::uint16_t(tex.y + tex.h), br.x, br.y);

    for (int i = 0; i < 4; ++i) {
        buffer.sharedDynamicVertices->emplaceBack(SymbolDynamicVertex{anchor[0], anchor[1], 0});
        buffer.sharedOpacityVertices->emplaceBack(SymbolOpacityVertex{255.0f});
    }
    // The two triangles share the edge from top right to bottom left, which relies on the corner
    // order above. With index 4 they are 4, 5, 6 and 5, 6, 7.
    for (const std::uint32_t i : {index, index + 1, index + 2, index + 1, index + 2, index + 3})
        buffer.triangles.emplaceBack(std::uint16_t(i));

    segment.vertexLength += 4;
    segment.indexLength += 6;
    buffer.placedSymbols[placedSymbolIndex].glyphOffsets.push_back(quad.glyphOffset.x);
    return index;
}

// Reads bucket_, so it works only once build has created the bucket. Glyph offsets and
// vertexStartIndex are filled in later, as the quads are added.
PlacedSymbol SymbolBucketBuilder::placedSymbol(const SymbolInstance& instance, const std::array<float, 2>& sizeRange,
                                               const std::array<float, 2>& lineOffset, std::uint8_t writingMode) const {
    PlacedSymbol placed;
    placed.anchorPoint = {instance.anchor.x, instance.anchor.y};
    placed.segment = instance.anchor.segment.value_or(0);
    placed.lowerSize = sizeRange[0];
    placed.upperSize = sizeRange[1];
    placed.lineOffset = lineOffset;
    placed.writingModes = writingMode;
    placed.line = instance.line();
    // The mode is compared whole: a value that combines the vertical bit with another stays at
    // angle 0.
    placed.angle = writingMode == verticalMode && bucket_->allowVerticalPlacement ? rightAngle : 0.0f;
    return placed;
}

// Adds one placed symbol and its quads. The anchor is handed on by reference into placedSymbols,
// which holds as long as addQuad does not grow that vector.
void SymbolBucketBuilder::placeIconQuads(SymbolInstance& instance, const SymbolSourceFeature& feature,
                                         SymbolBucket::Buffer& buffer, const std::array<float, 2>& sizeRange,
                                         const std::vector<LabelQuad>& quads, std::optional<std::uint32_t>& indexSlot,
                                         std::uint8_t writingMode) {
    const std::size_t index = buffer.placedSymbols.size();
    buffer.placedSymbols.push_back(placedSymbol(instance, sizeRange, instance.iconOffset, writingMode));
    indexSlot = std::uint32_t(index);
    for (std::size_t q = 0; q < quads.size(); ++q) {
        const std::uint32_t start =
            addQuad(buffer, sizeRange, quads[q], buffer.placedSymbols[index].anchorPoint, index, feature.sortKey);
        // The start counts from the first quad's segment, not from the buffer; later quads may
        // fall in another segment.
        if (q == 0)
            buffer.placedSymbols[index].vertexStartIndex = start;
    }
}

// Adds one text run. lastSection belongs to build and carries over the runs of an instance, so a
// section can stay open from one justification to the next.
void SymbolBucketBuilder::addGlyphQuads(SymbolInstance& instance, const SymbolSourceFeature& feature,
                                        std::uint8_t writingMode, std::optional<std::uint32_t>& indexSlot,
                                        const std::vector<LabelQuad>& quads,
                                        std::optional<std::uint32_t>& lastSection) {
    SymbolBucket::Buffer& text = bucket_->text;
    const std::array<float, 2> sizeRange = bucket_->textSizeProvider->getVertexSizeData(feature);
    PlacedSymbol placed = placedSymbol(instance, sizeRange, instance.textOffset, writingMode);
    placed.tileDistances = tileDistances(placed.line, instance.anchor);
    // The icon pass of build fills these slots, so it has to come first; a vertical run links to
    // the vertical icon.
    placed.placedIconIndex = writingMode == verticalMode ? instance.placedVerticalIconIndex : instance.placedIconIndex;
    const std::size_t index = text.placedSymbols.size();
    text.placedSymbols.push_back(std::move(placed));
    // Set even when quads is empty, so the slot then names a placed symbol without quads.
    indexSlot = std::uint32_t(index);

    const bool overrides = bucket_->hasFormatSectionOverrides();
    for (std::size_t q = 0; q < quads.size(); ++q) {
        const LabelQuad& quad = quads[q];
        // With sections 0, 0, 1, 1 in an empty buffer, the third quad triggers section 0's paint
        // at 8 vertices, and build writes section 1's at 16.
        if (overrides) {
            // Paint for a section is written once its quads are all in.
            if (lastSection && *lastSection != quad.sectionIndex)
                updatePaintForSection(feature, *lastSection);
            lastSection = quad.sectionIndex;
        }
        const std::uint32_t start =
            addQuad(text, sizeRange, quad, text.placedSymbols[index].anchorPoint, index, feature.sortKey);
        if (q == 0)
            text.placedSymbols[index].vertexStartIndex = start;
    }
}

// Hands the binders the buffer's total vertex count, not the section's share, so it must run
// before quads of the next section are added. feature.formattedText must be set; build checks
// that.
void SymbolBucketBuilder::updatePaintForSection(const SymbolSourceFeature& feature, std::size_t sectionIndex) {
    const TextSection& section = feature.formattedText->sections().at(sectionIndex);
    std::optional<style::ExpressionValue> overrides;
    if (section.textColor)
        overrides = style::ExpressionValue(style::ExpressionValueObject{{"text-color", *section.textColor}});
    const std::size_t length = bucket_->text.sharedVertices->elements();
    for (auto& [id, binders] : bucket_->paintProperties)
        binders.text.populateVertexVectors(feature, length, feature.index, canonical,
                                           overrides ? &*overrides : nullptr);
}

// Shapes along a line go to the circle buffers as pairs of triangles, the others to the box
// buffers as four line edges.
void SymbolBucketBuilder::addCollisionShape(const SymbolInstance& instance, const CollisionShape& shape, bool isText) {
    SymbolBucket::CollisionBuffer* buffer = nullptr;
    if (shape.alongLine) {
        auto& circles = isText ? bucket_->textCollisionCircle : bucket_->iconCollisionCircle;
        // The buffer is made on first use, even for a shape with no boxes, so a non-null pointer
        // does not prove there is something to draw.
        if (!circles)
            circles = std::make_unique<SymbolBucket::CollisionCircleBuffer>();
        buffer = circles.get();
    } else {
        auto& boxes = isText ? bucket_->textCollisionBox : bucket_->iconCollisionBox;
        if (!boxes)
            boxes = std::make_unique<SymbolBucket::CollisionBoxBuffer>();
        buffer = boxes.get();
    }
    const auto labelX = std::int16_t(instance.anchor.x);
    const auto labelY = std::int16_t(instance.anchor.y);
    for (const CollisionBox& box : shape.boxes) {
        auto& segments = buffer->segments;
        if (segments.empty() || segments.back().vertexLength + 4 > maxSegmentVertices) {
            segments.push_back({std::uint32_t(buffer->sharedVertices->elements()),
                                std::uint32_t(buffer->sharedIndices->elements()), 0, 0, 0});
        }
        DrawSegment& segment = segments.back();
        const std::uint32_t i = segment.vertexLength;
        const std::array<std::int16_t, 2> anchor{std::int16_t(box.anchorX), std::int16_t(box.anchorY)};
        // Corners go round the box here, unlike the row order in addQuad, so the index patterns
        // differ.
        for (const auto& [x, y] : {std::pair{box.x1, box.y1}, {box.x2, box.y1}, {box.x2, box.y2}, {box.x1, box.y2}}) {
            buffer->sharedVertices->emplaceBack(CollisionLayoutVertex{
                anchor, {labelX, labelY}, {std::int16_t(std::lround(x)), std::int16_t(std::lround(y))}});
            buffer->sharedDynamicVertices->emplaceBack(CollisionDynamicVertex{});
        }
        if (shape.alongLine) {
            for (const std::uint32_t v : {i, i + 1, i + 2, i, i + 2, i + 3})
                buffer->sharedIndices->emplaceBack(std::uint16_t(v));
            segment.indexLength += 6;
        } else {
            for (const std::uint32_t v : {i, i + 1, i + 1, i + 2, i + 2, i + 3, i + 3, i})
                buffer->sharedIndices->emplaceBack(std::uint16_t(v));
            segment.indexLength += 8;
        }
        segment.vertexLength += 4;
    }
}

// Runs after build has released the quads, so it may use only what an instance still holds, such
// as its collision shapes.
void SymbolBucketBuilder::addToDebugBuffers() {
    for (const SymbolInstance& instance : bucket_->symbolInstances()) {
        if (!instance.check(&debugBuffersAt))
            continue;
        addCollisionShape(instance, instance.textCollisionShape, true);
        if (instance.verticalTextCollisionShape)
            addCollisionShape(instance, *instance.verticalTextCollisionShape, true);
        if (instance.verticalIconCollisionShape)
            addCollisionShape(instance, *instance.verticalIconCollisionShape, false);
        addCollisionShape(instance, instance.iconCollisionShape, false);
        instance.check(&debugBuffersAt);
    }
}

// Must run before build releases any geometry, as the counts come from the quad lists.
void SymbolBucketBuilder::reserveVertices() {
    // Growing the vectors quad by quad costs more than the quads themselves.
    std::size_t text = 0, icon = 0, sdfIcon = 0;
    for (const SymbolInstance& instance : bucket_->symbolInstances()) {
        if (!instance.geometry)
            continue;
        // An upper bound: a single-line label places the right list alone, and the vertical list
        // needs its mode bit.
        text += instance.rightJustifiedGlyphQuads().size() + instance.centerJustifiedGlyphQuads().size() +
                instance.leftJustifiedGlyphQuads().size() + instance.verticalGlyphQuads().size();
        std::size_t icons = instance.iconQuads() ? instance.iconQuads()->size() : 0;
        icons += instance.verticalIconQuads() ? instance.verticalIconQuads()->size() : 0;
        (instance.hasSdfIcon() ? sdfIcon : icon) += icons;
    }
    const auto reserve = [](SymbolBucket::Buffer& buffer, std::size_t quads) {
        buffer.sharedVertices->vector().reserve(4 * quads);
        buffer.sharedDynamicVertices->vector().reserve(4 * quads);
        buffer.sharedOpacityVertices->vector().reserve(4 * quads);
    };
    reserve(bucket_->text, text);
    reserve(bucket_->icon, icon);
    reserve(bucket_->sdfIcon, sdfIcon);
}

// Consumes the layout: afterwards its instances, sort key ranges and placement modes are empty, so
// a second call would build from nothing.
void SymbolBucketBuilder::build(LayerRenderDataMap& renderData, bool firstLoad, bool showCollisionBoxes) {
    bucket_ = std::make_shared<SymbolBucket>(
        layout.layout, layout.layerProperties, layout.textSize, layout.iconSize, layout.zoom, layout.iconsNeedLinear,
        layout.sortFeaturesByY, layout.bucketLeaderID, std::move(layout.symbolInstances),
        std::move(layout.sortKeyRanges), layout.tilePixelRatio, layout.allowVerticalPlacement,
        std::move(layout.placementModes), layout.iconsInText);
    layout.symbolInstances.clear();
    layout.sortKeyRanges.clear();
    layout.placementModes.clear();

    reserveVertices();
    for (SymbolInstance& instance : bucket_->symbolInstances()) {
        if (!instance.check(&createBucketAt))
            continue;
        const SymbolSourceFeature& feature = layout.features.at(instance.layoutFeatureIndex);

        if (instance.hasIcon() && instance.iconQuads()) {
            const std::array<float, 2> sizeRange = bucket_->iconSizeProvider->getVertexSizeData(feature);
            // Both orientations go to the same buffer, so a single paint pass below covers them.
            SymbolBucket::Buffer& buffer = instance.hasSdfIcon() ? bucket_->sdfIcon : bucket_->icon;
            placeIconQuads(instance, feature, buffer, sizeRange, *instance.iconQuads(), instance.placedIconIndex,
                           std::uint8_t(WritingMode::None));
            if (instance.verticalIconQuads()) {
                placeIconQuads(instance, feature, buffer, sizeRange, *instance.verticalIconQuads(),
                               instance.placedVerticalIconIndex, verticalMode);
            }
            if (!instance.check(&createBucketAt)) {
                instance.releaseGeometry();
                continue;
            }
            const std::size_t length = buffer.sharedVertices->elements();
            for (auto& [id, binders] : bucket_->paintProperties)
                binders.icon.populateVertexVectors(feature, length, instance.dataFeatureIndex, canonical);
        }

        if (instance.hasText() && feature.formattedText) {
            std::optional<std::uint32_t> lastSection;
            const std::uint8_t modes = instance.writingModes;
            // One run serves all three justifications, so the slots share one index and the glyphs
            // are stored once.
            if (instance.singleLine) {
                std::optional<std::uint32_t> index;
                addGlyphQuads(instance, feature, modes, index, instance.rightJustifiedGlyphQuads(), lastSection);
                instance.placedRightTextIndex = index;
                instance.placedCenterTextIndex = index;
                instance.placedLeftTextIndex = index;
            } else {
                if (!instance.rightJustifiedGlyphQuads().empty())
                    addGlyphQuads(instance, feature, modes, instance.placedRightTextIndex,
                                  instance.rightJustifiedGlyphQuads(), lastSection);
                if (!instance.centerJustifiedGlyphQuads().empty())
                    addGlyphQuads(instance, feature, modes, instance.placedCenterTextIndex,
                                  instance.centerJustifiedGlyphQuads(), lastSection);
                if (!instance.leftJustifiedGlyphQuads().empty())
                    addGlyphQuads(instance, feature, modes, instance.placedLeftTextIndex,
                                  instance.leftJustifiedGlyphQuads(), lastSection);
            }
            // The combined mode is tested for the bit but verticalMode alone is passed on, which
            // is what lets placedSymbol apply the right angle.
            if ((modes & verticalMode) != 0 && !instance.verticalGlyphQuads().empty()) {
                addGlyphQuads(instance, feature, verticalMode, instance.placedVerticalTextIndex,
                              instance.verticalGlyphQuads(), lastSection);
            }
            if (!instance.check(&createBucketAt)) {
                instance.releaseGeometry();
                continue;
            }
            // Writes the section still open after the last run, or section 0 when none was
            // tracked.
            updatePaintForSection(feature, lastSection.value_or(0));
        }
        instance.releaseGeometry();
    }

    if (showCollisionBoxes)
        addToDebugBuffers();

    // A bucket with nothing to draw is not registered, though bucket() still returns it.
    if (!bucket_->hasGeometry())
        return;
    // The entries share one bucket, so the reload flag reaches every layer whichever pass sets it.
    for (const auto& [id, properties] : layout.layerProperties) {
        if (!firstLoad)
            bucket_->setJustReloaded(true);
        renderData.emplace(id, LayerRenderData{bucket_, properties});
    }
}

void registerSymbolBucketMaker() {
    setSymbolBucketMaker([](SymbolLayout& layout, LayerRenderDataMap& renderData, bool firstLoad,
                            bool showCollisionBoxes, const CanonicalTileID& canonical) {
        SymbolBucketBuilder(layout, canonical).build(renderData, firstLoad, showCollisionBoxes);
    });
}

}  // namespace vdr
