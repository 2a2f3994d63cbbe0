/*
 * Supplies label instances and an in-memory symbol bucket for layout tests. makeLabel builds an
 * instance with hand-set collision boxes and content bits. The bucket takes such instances, adds a
 * placed symbol for each text and icon, and writes its index back into the instance. Layout code
 * works through the SymbolPlacementBucket interface, while tests read and set the public fields
 * behind it. The vertex vectors grow in step with a separate layout vertex count, and
 * checkIntegrity compares the two.
 */
#pragma once

#include "collision_test_support.hpp"

#include <vdr/layout/symbol_instance.hpp>
#include <vdr/layout/symbol_layout.hpp>
#include <vdr/layout/symbol_placement_bucket.hpp>
#include <vdr/style/layers/generated/symbol_layer_impl.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vdr::test {

// One label candidate with a text box (and optionally an icon box) around its
// anchor; the placed-symbol indexes are set by the bucket that takes it.
inline SymbolInstance makeLabel(std::u16string key, float x, float y, std::array<float, 4> textBox,
                                std::optional<std::array<float, 4>> iconBox = std::nullopt,
                                std::optional<VariableAnchorOffsetCollection> anchors = std::nullopt) {
    const LabelAnchor anchor{x, y, 0, std::nullopt};
    // The line has just the anchor point, cut to 16-bit integers, so a fraction such as 10.5 is
    // lost here but kept in the anchor itself. Shaped text and icons stay empty.
    auto geometry = std::make_shared<SymbolInstanceGeometry>(
        TilePointList{{std::int16_t(x), std::int16_t(y)}}, ShapedTextSet{}, std::nullopt, std::nullopt,
        GlyphQuadLayout{}, false, std::array<float, 2>{0, 0}, ImageMap{}, 0, SymbolContent::None, false, false);
    SymbolInstance instance(anchor, std::move(geometry), ShapedTextSet{}, std::nullopt, std::nullopt, 1, 0, false,
                            {0, 0}, 1, {0, 0, 0, 0}, {0, 0}, featureRef(), 0, 0, std::move(key), 1, 0, 0,
                            std::move(anchors), false, SymbolContent::None);
    // The box edges are relative to the anchor: {-5, -5, 5, 5} at (100, 100) covers 95 to 105 on
    // both axes.
    instance.textCollisionShape.boxes = {{x, y, textBox[0], textBox[1], textBox[2], textBox[3], 0}};
    // The instance was built with no content, so the text bit is added by hand; the bucket's
    // constructor adds placed text only if hasText() holds.
    instance.content |= std::uint8_t(SymbolContent::Text);
    // One quad, to agree with the single quad the bucket adds for each text.
    instance.rightJustifiedGlyphQuadsSize = 1;
    instance.writingModes = 1;
    if (iconBox) {
        instance.iconCollisionShape.boxes = {{x, y, (*iconBox)[0], (*iconBox)[1], (*iconBox)[2], (*iconBox)[3], 0}};
        // The bit is added to the text bit rather than replacing it, so a label with an icon box
        // has both.
        instance.content |= std::uint8_t(SymbolContent::IconRGBA);
        instance.iconQuadsSize = 1;
    }
    return instance;
}

// A symbol bucket as placement sees it, without vertex uploads: one quad per
// placed symbol, its layout vertex count kept beside the written vectors.
class FakeSymbolBucket final : public SymbolPlacementBucket {
public:
    // Both vertex vectors must hold layoutVertices entries, four for each quad. The count is
    // stored on its own so that a vector resized wrongly by layout code can be noticed.
    struct Buffer {
        std::vector<PlacedSymbol> placed;
        std::vector<SymbolDynamicVertex> dynamic;
        std::vector<SymbolOpacityVertex> opacity;
        std::size_t layoutVertices = 0;
    };

    explicit FakeSymbolBucket(std::vector<SymbolInstance> instances_, std::uint32_t id = 1,
                              std::string leader = "labels")
        : instances(std::move(instances_)), instanceID(id), leaderID(std::move(leader)) {
        setLayout({});
        // The loop goes by reference because the placed-symbol indexes must land in the stored
        // instances. Text and icons fill separate buffers, so each kind counts its indexes from 0.
        for (SymbolInstance& instance : instances) {
            if (instance.hasText()) {
                instance.placedRightTextIndex = addSymbol(SymbolQuadBuffer::Text, instance, 1);
            }
            if (instance.hasIcon()) {
                instance.placedIconIndex = addSymbol(SymbolQuadBuffer::Icon, instance, 1);
            }
        }
    }

    void setLayout(const style::SymbolLayoutProperties& source) {
        // Properties are evaluated at zoom 10. The alignments must be constant afterwards, since
        // asConstant() is called on them below.
        layout = evaluateSymbolLayout(source, 10);
        // Text pitch follows text rotation when left on Auto. This must come before the loop
        // below, which would turn Auto into Viewport and lose a different rotation alignment.
        if (layout.textPitchAlignment.asConstant() == style::AlignmentType::Auto)
            layout.textPitchAlignment = layout.textRotationAlignment.asConstant() == style::AlignmentType::Auto
                                            ? style::AlignmentType::Viewport
                                            : layout.textRotationAlignment.asConstant();
        // Whatever is still Auto becomes Viewport, so symbolLayout() does not return Auto for
        // these four.
        for (auto* a : {&layout.textRotationAlignment, &layout.iconRotationAlignment, &layout.iconPitchAlignment,
                        &layout.textPitchAlignment}) {
            if (a->asConstant() == style::AlignmentType::Auto)
                *a = style::AlignmentType::Viewport;
        }
    }

    std::uint32_t addSymbol(SymbolQuadBuffer kind, const SymbolInstance& instance, std::size_t quads) {
        Buffer& b = buffer(kind);
        PlacedSymbol symbol;
        symbol.anchorPoint = {instance.anchor.x, instance.anchor.y};
        symbol.glyphOffsets.assign(quads, 0);
        symbol.writingModes = instance.writingModes;
        symbol.lowerSize = symbol.upperSize = 24;
        // The start is read before the count grows. For one-quad symbols the first starts at
        // vertex 0 and the second at 4, after which the buffer holds 8 vertices.
        symbol.vertexStartIndex = std::uint32_t(b.layoutVertices);
        b.placed.push_back(symbol);
        b.layoutVertices += 4 * quads;
        // Growing the vectors keeps what was written for earlier symbols; only the new vertices
        // get default values.
        b.dynamic.resize(b.layoutVertices);
        b.opacity.resize(b.layoutVertices);
        // The index refers to this kind's buffer only, and stays valid as long as no placed symbol
        // is removed or moved.
        return std::uint32_t(b.placed.size() - 1);
    }

    Buffer& buffer(SymbolQuadBuffer kind) { return buffers[std::size_t(kind)]; }
    const Buffer& buffer(SymbolQuadBuffer kind) const { return buffers[std::size_t(kind)]; }

    std::vector<SymbolInstance>& symbolInstances() override { return instances; }
    const style::SymbolLayoutProperties& symbolLayout() const override { return layout; }
    std::uint32_t bucketInstanceID() const override { return instanceID; }
    const std::string& bucketLeaderID() const override { return leaderID; }
    bool allowsVerticalPlacement() const override { return allowVertical; }
    const std::vector<style::TextWritingModeType>& textPlacementModes() const override { return placementModes; }
    float tilePixelRatio() const override { return pixelRatio; }
    bool justReloaded() const override { return reloaded; }
    void setJustReloaded(bool value) override { reloaded = value; }
    bool hasUninitializedSymbols() const override { return uninitialized; }
    void setHasUninitializedSymbols(bool value) override { uninitialized = value; }
    bool variablePlacementUsed() const override { return variableUsed; }
    void setVariablePlacementUsed(bool value) override { variableUsed = value; }
    bool hasBufferGeometry(SymbolQuadBuffer kind) const override { return !buffer(kind).placed.empty(); }
    std::size_t layoutVertexCount(SymbolQuadBuffer kind) const override {
        // Clearing the flag makes the bucket report no layout vertices, while the real count stays
        // in the buffer for checkIntegrity.
        return countsLayoutVertices ? buffer(kind).layoutVertices : 0;
    }
    std::vector<PlacedSymbol>& placedSymbols(SymbolQuadBuffer kind) override { return buffer(kind).placed; }
    std::vector<SymbolDynamicVertex>& dynamicVertices(SymbolQuadBuffer kind) override { return buffer(kind).dynamic; }
    std::vector<SymbolOpacityVertex>& opacityVertices(SymbolQuadBuffer kind) override { return buffer(kind).opacity; }
    std::vector<CollisionDynamicVertex>* collisionDynamicVertices(CollisionDebugBuffer kind) override {
        auto& b = debug[std::size_t(kind)];
        // Null means that the test has not set up this debug buffer. Otherwise the pointer leads
        // into the optional and ends with its value.
        return b ? &*b : nullptr;
    }
    bool hasCollisionGeometry(CollisionDebugBuffer kind) const override {
        // Both a vector and a nonzero layout count are needed, so setting only the vector gives
        // dynamic vertices but no geometry.
        return debug[std::size_t(kind)].has_value() && debugLayoutVertices[std::size_t(kind)] > 0;
    }
    SizeAtZoom textSizeAt(float) const override { return textSize; }
    SizeAtZoom iconSizeAt(float) const override { return iconSize; }
    bool hasVariablePlacement() const override { return variablePlacement; }
    void sortFeatures(float angle) override {
        ++sortCalls;
        // Each call builds a new list, so a caller still holding an earlier featureSortOrder()
        // result sees it unchanged.
        auto order = std::make_shared<std::vector<std::uint32_t>>();
        for (const SymbolInstance& instance : symbolsSortedByAngle(angle))
            order->push_back(instance.dataFeatureIndex);
        sortOrder = order;
    }
    SymbolInstanceRefs symbolsSortedByAngle(float angle) const override {
        SymbolInstanceRefs refs(instances.begin(), instances.end());
        const float s = std::sin(angle), c = std::cos(angle);
        // The key is y rotated by the angle: at 0 labels sort by y, at a quarter turn by x. So
        // (10, 20) comes after (20, 10) at angle 0. Equal keys keep their instance order, and the
        // stored instances are not moved.
        std::stable_sort(refs.begin(), refs.end(), [&](const SymbolInstance& a, const SymbolInstance& b) {
            return s * a.anchor.x + c * a.anchor.y < s * b.anchor.x + c * b.anchor.y;
        });
        return refs;
    }
    // Replaces the contents of refs. Without a range all instances are returned; otherwise start
    // is included and end is not, so 1 to 3 gives instances 1 and 2. The bounds are not checked
    // and must lie within the instances.
    void symbolsInRange(const std::optional<SortKeyRange>& range, SymbolInstanceRefs& refs) const override {
        if (!range)
            refs.assign(instances.begin(), instances.end());
        else
            refs.assign(instances.begin() + range->start, instances.begin() + range->end);
    }
    // Null until the first sortFeatures call.
    std::shared_ptr<const std::vector<std::uint32_t>> featureSortOrder() const override { return sortOrder; }
    bool checkIntegrity(util::SourceLocation) const override {
        // Covers all three quad buffers, empty ones included, but not the collision debug buffers.
        for (const Buffer& b : buffers) {
            if (b.opacity.size() != b.layoutVertices || b.dynamic.size() != b.layoutVertices)
                return false;
        }
        return true;
    }
    void placedVerticesRewritten(bool opacities, bool dynamic) override {
        // A bool adds 0 or 1, so one call may raise both counters, and tests can tell which
        // vertices were rewritten.
        opacityRewrites += opacities;
        dynamicRewrites += dynamic;
    }

    std::vector<SymbolInstance> instances;
    std::uint32_t instanceID;
    std::string leaderID;
    style::SymbolLayoutProperties layout;
    // Indexed by the value of SymbolQuadBuffer. The constructor fills only the Text and Icon
    // entries.
    std::array<Buffer, 3> buffers;
    // Empty by default; tests fill an entry, and its count below, to switch on that debug buffer.
    std::array<std::optional<std::vector<CollisionDynamicVertex>>, 4> debug;
    std::array<std::size_t, 4> debugLayoutVertices{};
    std::vector<style::TextWritingModeType> placementModes;
    bool countsLayoutVertices = true;
    bool allowVertical = false;
    float pixelRatio = 16;
    bool reloaded = false;
    bool uninitialized = false;
    bool variableUsed = false;
    bool variablePlacement = false;
    SizeAtZoom textSize{true, true, 0, 24};
    SizeAtZoom iconSize{true, true, 0, 1};
    std::shared_ptr<const std::vector<std::uint32_t>> sortOrder;
    int sortCalls = 0;
    int opacityRewrites = 0;
    int dynamicRewrites = 0;
};

}  // namespace vdr::test
