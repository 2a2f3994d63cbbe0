/*
 * Pairs each symbol anchor with its style string in a static table, which the alias
 * TextVariableAnchorType shares because it is the same type.
 */
#pragma once

#include <vdr/style/enum.hpp>

#include <cstdint>

namespace vdr::style {

enum class SymbolAnchorType : std::uint8_t {
    Center,
    Left,
    Right,
    Top,
    Bottom,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

using TextVariableAnchorType = SymbolAnchorType;

// A new anchor needs a row here too; strings of two words are joined by a hyphen.
template <>
struct EnumTable<SymbolAnchorType> {
    static constexpr EnumEntry<SymbolAnchorType> entries[] = {
        {SymbolAnchorType::Center, "center"},
        {SymbolAnchorType::Left, "left"},
        {SymbolAnchorType::Right, "right"},
        {SymbolAnchorType::Top, "top"},
        {SymbolAnchorType::Bottom, "bottom"},
        {SymbolAnchorType::TopLeft, "top-left"},
        {SymbolAnchorType::TopRight, "top-right"},
        {SymbolAnchorType::BottomLeft, "bottom-left"},
        {SymbolAnchorType::BottomRight, "bottom-right"},
    };
};

}  // namespace vdr::style
