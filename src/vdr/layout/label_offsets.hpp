#pragma once

#include <vdr/util/style_types.hpp>
#include <vdr/util/variable_anchor_offset_collection.hpp>

#include <array>
#include <limits>
#include <optional>
#include <vector>

namespace vdr {

// Marks a text offset given as a radial distance rather than x and y.
inline constexpr float invalidOffsetValue = std::numeric_limits<float>::max();
// Pixels between the text's centre line and its baseline box edge.
inline constexpr float baselineOffset = 7.0f;

// The text offset, in pixels, that puts a label at radial distance r from its anchor.
std::array<float, 2> radialOffsetVector(style::SymbolAnchorType anchor, float radialOffset);

// Variable anchors with their offsets in pixels, from "text-variable-anchor"
// and an em offset: radial when radialOffset is given, else per axis from
// textOffset. Absent for an empty anchor list.
std::optional<VariableAnchorOffsetCollection> variableAnchorOffsets(const std::vector<style::SymbolAnchorType>& anchors,
                                                                    std::optional<float> radialOffset,
                                                                    std::array<float, 2> textOffset);

// "text-variable-anchor-offset" entries (in ems) converted to pixels; absent when empty.
std::optional<VariableAnchorOffsetCollection> variableAnchorOffsets(const VariableAnchorOffsetCollection& emOffsets);

}  // namespace vdr
