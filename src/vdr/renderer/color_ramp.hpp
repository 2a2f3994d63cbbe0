#pragma once

namespace vdr {

class PremultipliedRgbaImage;
namespace style {
class Expression;
}  // namespace style

// Fills the image with the ramp expression sampled at t = k / N for pixel k of
// N (1.0 is never reached); a result that is not a colour writes zeros. False,
// with the image untouched, when there is no expression. Shared by the heatmap
// and the line-gradient layers.
bool applyColorRamp(const style::Expression* expression, PremultipliedRgbaImage& image);

}  // namespace vdr
