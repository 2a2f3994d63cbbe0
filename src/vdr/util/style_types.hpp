/*
 * Defines small enumerations for style properties and, beside each, an EnumTable specialization
 * that pairs its values with their JSON words. The generic enum code reaches a table through the
 * enumeration's type, so the two must change together. Enumerators without explicit values are
 * numbered from 0 in the order written, so inserting or moving one changes the numbers after it.
 */
#pragma once

#include <vdr/util/enum.hpp>

#include <cstdint>

namespace vdr::style {

// The one-byte enumerations of style properties. Each has a constant name table
// whose names are the words the style JSON carries.

enum class VisibilityType : std::uint8_t {
    // The first enumerator is 0, so a value-initialized VisibilityType is Visible.
    Visible,
    None,
};

// A specialization must be declared before anything instantiates EnumTable for its type, which is
// why each one directly follows its enumeration.
template <>
struct EnumTable<VisibilityType> {
    // A static constexpr member is implicitly inline, so many source files can include the table
    // without duplicate definitions. The array takes its length from its rows.
    static constexpr EnumEntry<VisibilityType> entries[] = {
        {VisibilityType::Visible, "visible"},
        {VisibilityType::None, "none"},
    };
};

// With bool beneath it, the type has room for two values; a third would need a wider underlying
// type.
enum class CirclePitchScaleType : bool {
    Map = false,
    Viewport = true,
};

template <>
struct EnumTable<CirclePitchScaleType> {
    static constexpr EnumEntry<CirclePitchScaleType> entries[] = {
        {CirclePitchScaleType::Map, "map"},
        {CirclePitchScaleType::Viewport, "viewport"},
    };
};

// Scoped enumerations don't convert to one another, so this can't be mistaken for another two-way
// choice such as CirclePitchScaleType, though both are stored as a bool.
enum class RasterResamplingType : bool {
    Linear = false,
    Nearest = true,
};

template <>
struct EnumTable<RasterResamplingType> {
    static constexpr EnumEntry<RasterResamplingType> entries[] = {
        {RasterResamplingType::Linear, "linear"},
        {RasterResamplingType::Nearest, "nearest"},
    };
};

enum class HillshadeIlluminationAnchorType : bool {
    Map = false,
    Viewport = true,
};

template <>
struct EnumTable<HillshadeIlluminationAnchorType> {
    static constexpr EnumEntry<HillshadeIlluminationAnchorType> entries[] = {
        {HillshadeIlluminationAnchorType::Map, "map"},
        {HillshadeIlluminationAnchorType::Viewport, "viewport"},
    };
};

// Has the same values and words as HillshadeIlluminationAnchorType but is a separate type, so each
// property keeps its own table.
enum class TranslateAnchorType : bool {
    Map = false,
    Viewport = true,
};

template <>
struct EnumTable<TranslateAnchorType> {
    static constexpr EnumEntry<TranslateAnchorType> entries[] = {
        {TranslateAnchorType::Map, "map"},
        {TranslateAnchorType::Viewport, "viewport"},
    };
};

// Round is 0 here but 2 in LineJoinType, so a cap must not be cast to a join.
enum class LineCapType : std::uint8_t {
    Round,
    Butt,
    Square,
};

template <>
struct EnumTable<LineCapType> {
    static constexpr EnumEntry<LineCapType> entries[] = {
        {LineCapType::Round, "round"},
        {LineCapType::Butt, "butt"},
        {LineCapType::Square, "square"},
    };
};

enum class LineJoinType : std::uint8_t {
    Miter,
    Bevel,
    Round,
    // FakeRound and FlipBevel have names in the table like the other joins, so their words are
    // part of the name set too.
    FakeRound,
    FlipBevel,
};

template <>
struct EnumTable<LineJoinType> {
    static constexpr EnumEntry<LineJoinType> entries[] = {
        {LineJoinType::Miter, "miter"},         {LineJoinType::Bevel, "bevel"},         {LineJoinType::Round, "round"},
        {LineJoinType::FakeRound, "fakeround"}, {LineJoinType::FlipBevel, "flipbevel"},
    };
};

enum class SymbolPlacementType : std::uint8_t {
    Point,
    Line,
    // The word for this one is hyphenated, "line-center", so it can't be derived by lower-casing
    // the enumerator.
    LineCenter,
};

template <>
struct EnumTable<SymbolPlacementType> {
    static constexpr EnumEntry<SymbolPlacementType> entries[] = {
        {SymbolPlacementType::Point, "point"},
        {SymbolPlacementType::Line, "line"},
        {SymbolPlacementType::LineCenter, "line-center"},
    };
};

// One centre, four sides and four corners. TextVariableAnchorType is an alias of this type, so
// both share one name table, and a function can't be overloaded on the two.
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

enum class SymbolZOrderType : std::uint8_t {
    Auto,
    // Written "viewport-y" in the table, again with a hyphen that the enumerator lacks.
    ViewportY,
    Source,
};

template <>
struct EnumTable<SymbolZOrderType> {
    static constexpr EnumEntry<SymbolZOrderType> entries[] = {
        {SymbolZOrderType::Auto, "auto"},
        {SymbolZOrderType::ViewportY, "viewport-y"},
        {SymbolZOrderType::Source, "source"},
    };
};

// The numbering differs from SymbolAnchorType: Left is 2 here and 1 there, where 2 is Right.
// Convert by name, not by cast.
enum class TextJustifyType : std::uint8_t {
    Auto,
    Center,
    Left,
    Right,
};

template <>
struct EnumTable<TextJustifyType> {
    static constexpr EnumEntry<TextJustifyType> entries[] = {
        {TextJustifyType::Auto, "auto"},
        {TextJustifyType::Center, "center"},
        {TextJustifyType::Left, "left"},
        {TextJustifyType::Right, "right"},
    };
};

// None is 0, so a value-initialized TextTransformType is None.
enum class TextTransformType : std::uint8_t {
    None,
    Uppercase,
    Lowercase,
};

template <>
struct EnumTable<TextTransformType> {
    static constexpr EnumEntry<TextTransformType> entries[] = {
        {TextTransformType::None, "none"},
        {TextTransformType::Uppercase, "uppercase"},
        {TextTransformType::Lowercase, "lowercase"},
    };
};

enum class TextWritingModeType : std::uint8_t {
    Horizontal,
    Vertical,
};

template <>
struct EnumTable<TextWritingModeType> {
    static constexpr EnumEntry<TextWritingModeType> entries[] = {
        {TextWritingModeType::Horizontal, "horizontal"},
        {TextWritingModeType::Vertical, "vertical"},
    };
};

// Map and Viewport have the values 0 and 1, as in the two-way anchor types, but Auto is a third
// value and rules out bool.
enum class AlignmentType : std::uint8_t {
    Map,
    Viewport,
    Auto,
};

template <>
struct EnumTable<AlignmentType> {
    static constexpr EnumEntry<AlignmentType> entries[] = {
        {AlignmentType::Map, "map"},
        {AlignmentType::Viewport, "viewport"},
        {AlignmentType::Auto, "auto"},
    };
};

enum class IconTextFitType : std::uint8_t {
    None,
    Both,
    Width,
    Height,
};

template <>
struct EnumTable<IconTextFitType> {
    static constexpr EnumEntry<IconTextFitType> entries[] = {
        {IconTextFitType::None, "none"},
        {IconTextFitType::Both, "both"},
        {IconTextFitType::Width, "width"},
        {IconTextFitType::Height, "height"},
    };
};

// Stored as a byte although it has two values, unlike TranslateAnchorType, which has the same
// words.
enum class LightAnchorType : std::uint8_t {
    Map,
    Viewport,
};

template <>
struct EnumTable<LightAnchorType> {
    static constexpr EnumEntry<LightAnchorType> entries[] = {
        {LightAnchorType::Map, "map"},
        {LightAnchorType::Viewport, "viewport"},
    };
};

}  // namespace vdr::style
