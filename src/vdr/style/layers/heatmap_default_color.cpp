/*
 * Builds the default heatmap colours by parsing an interpolation over heatmap density, from fully
 * transparent blue at 0 through royal blue, cyan, lime and yellow to red at 1.
 */
#include <vdr/style/layers/generated/heatmap_layer.hpp>

#include <vdr/style/conversion/color_ramp.hpp>

namespace vdr::style {

ColorRampStyleValue HeatmapLayer::defaultHeatmapColor() {
    static constexpr const char* ramp =
        R"json(["interpolate",["linear"],["heatmap-density"],0,"rgba(0, 0, 255, 0)",0.1,"royalblue",0.3,"cyan",0.5,"lime",0.7,"yellow",1,"red"])json";
    conversion::ConversionError error;
    auto converted = conversion::convertJSON<ColorRampStyleValue>(ramp, error);
    return converted ? std::move(*converted) : ColorRampStyleValue();
}

}  // namespace vdr::style
