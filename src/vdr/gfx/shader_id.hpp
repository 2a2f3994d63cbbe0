#pragma once

#include <cstdint>

namespace vdr::gfx {

// Built-in shaders. 2 is the clipping-mask program; 1 and 32 are names only, with no shader group.
enum class ShaderId : std::int32_t {
    None = 0,
    Prelude,
    ClippingMaskProgram,
    BackgroundShader,
    BackgroundPatternShader,
    CircleShader,
    CollisionBoxShader,
    CollisionCircleShader,
    CustomGeometryShader,
    CustomSymbolIconShader,
    DebugShader,
    FillShader,
    FillOutlineShader,
    FillPatternShader,
    FillOutlinePatternShader,
    FillOutlineTriangulatedShader,
    FillExtrusionShader,
    FillExtrusionPatternShader,
    HeatmapShader,
    HeatmapTextureShader,
    HillshadePrepareShader,
    HillshadeShader,
    LineShader,
    LineGradientShader,
    LinePatternShader,
    LocationIndicatorShader,
    LocationIndicatorTexturedShader,
    LineSDFShader,
    RasterShader,
    SymbolIconShader,
    SymbolSDFShader,
    SymbolTextAndIconShader,
    WideVectorShader,
};

// The enumerator's name; "" for a value outside the table.
const char* shaderIdName(ShaderId id);

}  // namespace vdr::gfx
