/*
 * Translates shader ids to printable names by scanning a constant table from the front and
 * comparing ids, so the lookup does not depend on the order of the rows.
 */
#include <vdr/gfx/shader_id.hpp>

#include <array>
#include <utility>

namespace vdr::gfx {

namespace {

// The size is written by hand: a new enumerator needs its own row and a larger count. Too many
// rows fail to compile. Too few leave zeroed pairs at the end, with id None and a null name; the
// scan never returns those, because the real None row comes first.
constexpr std::array<std::pair<ShaderId, const char*>, 33> names{{
    {ShaderId::None, "None"},
    {ShaderId::Prelude, "Prelude"},
    {ShaderId::ClippingMaskProgram, "ClippingMaskProgram"},
    {ShaderId::BackgroundShader, "BackgroundShader"},
    {ShaderId::BackgroundPatternShader, "BackgroundPatternShader"},
    {ShaderId::CircleShader, "CircleShader"},
    {ShaderId::CollisionBoxShader, "CollisionBoxShader"},
    {ShaderId::CollisionCircleShader, "CollisionCircleShader"},
    {ShaderId::CustomGeometryShader, "CustomGeometryShader"},
    {ShaderId::CustomSymbolIconShader, "CustomSymbolIconShader"},
    {ShaderId::DebugShader, "DebugShader"},
    {ShaderId::FillShader, "FillShader"},
    {ShaderId::FillOutlineShader, "FillOutlineShader"},
    {ShaderId::FillPatternShader, "FillPatternShader"},
    {ShaderId::FillOutlinePatternShader, "FillOutlinePatternShader"},
    {ShaderId::FillOutlineTriangulatedShader, "FillOutlineTriangulatedShader"},
    {ShaderId::FillExtrusionShader, "FillExtrusionShader"},
    {ShaderId::FillExtrusionPatternShader, "FillExtrusionPatternShader"},
    {ShaderId::HeatmapShader, "HeatmapShader"},
    {ShaderId::HeatmapTextureShader, "HeatmapTextureShader"},
    {ShaderId::HillshadePrepareShader, "HillshadePrepareShader"},
    {ShaderId::HillshadeShader, "HillshadeShader"},
    {ShaderId::LineShader, "LineShader"},
    {ShaderId::LineGradientShader, "LineGradientShader"},
    {ShaderId::LinePatternShader, "LinePatternShader"},
    {ShaderId::LocationIndicatorShader, "LocationIndicatorShader"},
    {ShaderId::LocationIndicatorTexturedShader, "LocationIndicatorTexturedShader"},
    {ShaderId::LineSDFShader, "LineSDFShader"},
    {ShaderId::RasterShader, "RasterShader"},
    {ShaderId::SymbolIconShader, "SymbolIconShader"},
    {ShaderId::SymbolSDFShader, "SymbolSDFShader"},
    {ShaderId::SymbolTextAndIconShader, "SymbolTextAndIconShader"},
    {ShaderId::WideVectorShader, "WideVectorShader"},
}};

}  // namespace

// The result points to a string literal, so it is never null and never has to be freed. Id 5
// matches the sixth row and gives "CircleShader"; a value of 33 matches none of the rows and falls
// through to the empty string.
const char* shaderIdName(ShaderId id) {
    for (const auto& [value, name] : names)
        if (value == id)
            return name;
    return "";
}

}  // namespace vdr::gfx
