/*
 * Computes the pixel offsets that move a label's text away from its anchor point. One
 * variableAnchorOffsets overload derives an offset for each listed anchor, from a radial distance
 * through radialOffsetVector or from a shared x and y; the other converts offsets already given
 * per anchor. Left, right, top and bottom decide the signs, and top and bottom anchors also get
 * the baseline correction. The functions share no mutable state.
 */
#include <vdr/layout/label_offsets.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

using style::SymbolAnchorType;

namespace {

// Pixels per em: em values are multiplied by this before the baseline correction, which is already
// in pixels.
constexpr float em = 24.0f;

// Corner anchors satisfy two of these four tests, TopLeft being both top and left, while Center
// satisfies none and so gets no shift from them.
bool isTop(SymbolAnchorType a) {
    return a == SymbolAnchorType::Top || a == SymbolAnchorType::TopLeft || a == SymbolAnchorType::TopRight;
}
bool isBottom(SymbolAnchorType a) {
    return a == SymbolAnchorType::Bottom || a == SymbolAnchorType::BottomLeft || a == SymbolAnchorType::BottomRight;
}
bool isLeft(SymbolAnchorType a) {
    return a == SymbolAnchorType::Left || a == SymbolAnchorType::TopLeft || a == SymbolAnchorType::BottomLeft;
}
bool isRight(SymbolAnchorType a) {
    return a == SymbolAnchorType::Right || a == SymbolAnchorType::TopRight || a == SymbolAnchorType::BottomRight;
}

}  // namespace

// A negative radius counts as zero, which still leaves the baseline correction: Top then gives y =
// -7.
std::array<float, 2> radialOffsetVector(SymbolAnchorType anchor, float radialOffset) {
    const float r = std::max(radialOffset, 0.0f);
    // Dividing by the square root of 2 keeps a diagonal shift at length r. For r = 24, h is about
    // 16.97, and TopLeft gives about (16.97, 9.97) after the baseline correction.
    const float h = r / 1.4142135f;
    float x = 0;
    float y = 0;
    switch (anchor) {
        case SymbolAnchorType::Left:
            x = r;
            break;
        case SymbolAnchorType::Right:
            x = -r;
            break;
        case SymbolAnchorType::Top:
            y = r - baselineOffset;
            break;
        case SymbolAnchorType::Bottom:
            y = baselineOffset - r;
            break;
        case SymbolAnchorType::TopLeft:
            x = h;
            y = h - baselineOffset;
            break;
        case SymbolAnchorType::TopRight:
            x = -h;
            y = h - baselineOffset;
            break;
        case SymbolAnchorType::BottomLeft:
            x = h;
            y = baselineOffset - h;
            break;
        case SymbolAnchorType::BottomRight:
            x = -h;
            y = baselineOffset - h;
            break;
        case SymbolAnchorType::Center:
            break;
    }
    return {x, y};
}

std::optional<VariableAnchorOffsetCollection> variableAnchorOffsets(const std::vector<SymbolAnchorType>& anchors,
                                                                    std::optional<float> radialOffset,
                                                                    std::array<float, 2> textOffset) {
    if (anchors.empty())
        return std::nullopt;
    std::vector<AnchorOffsetPair> entries;
    entries.reserve(anchors.size());
    // Entries keep the order of the anchor list. A radial offset takes precedence, and textOffset
    // is then ignored.
    for (const auto anchor : anchors) {
        if (radialOffset) {
            entries.push_back({anchor, radialOffsetVector(anchor, *radialOffset * em)});
            continue;
        }
        // The sign comes from the anchor, so the given one is dropped: a textOffset of {-1, 0.5}
        // at TopRight gives x = -24 and y = 12 - 7 = 5.
        const float ox = std::abs(textOffset[0] * em);
        const float oy = std::abs(textOffset[1] * em);
        const float x = isLeft(anchor) ? ox : isRight(anchor) ? -ox : 0.0f;
        const float y = isTop(anchor) ? oy - baselineOffset : isBottom(anchor) ? baselineOffset - oy : 0.0f;
        entries.push_back({anchor, {x, y}});
    }
    return VariableAnchorOffsetCollection(std::move(entries));
}

std::optional<VariableAnchorOffsetCollection> variableAnchorOffsets(const VariableAnchorOffsetCollection& emOffsets) {
    if (emOffsets.empty())
        return std::nullopt;
    std::vector<AnchorOffsetPair> entries;
    entries.reserve(emOffsets.size());
    for (const auto& [anchor, offset] : emOffsets) {
        // Here the given signs are kept, since the offset already belongs to its anchor. Bottom
        // with y = -1 em becomes -24 + 7 = -17.
        float y = offset[1] * em;
        if (isTop(anchor))
            y -= baselineOffset;
        else if (isBottom(anchor))
            y += baselineOffset;
        entries.push_back({anchor, {offset[0] * em, y}});
    }
    return VariableAnchorOffsetCollection(std::move(entries));
}

}  // namespace vdr
