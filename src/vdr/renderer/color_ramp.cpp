/*
 * Samples a colour expression once for each pixel, running through the image row by row, and
 * stores the results as RGBA bytes.
 */
#include <vdr/renderer/color_ramp.hpp>

#include <vdr/style/expression/expression.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <cmath>
#include <cstdint>

namespace vdr {

bool applyColorRamp(const style::Expression* expression, PremultipliedRgbaImage& image) {
    if (!expression) {
        return false;
    }
    const std::size_t pixels = std::size_t(image.size.width) * image.size.height;
    std::uint8_t* data = image.data.get();
    style::EvaluationContext context;
    for (std::size_t k = 0; k < pixels; ++k) {
        // With 256 pixels, pixel 128 samples 0.5 and the last one 255/256.
        context.colorRampParameter = double(k) / double(pixels);
        const auto outcome = expression->evaluate(context);
        std::uint8_t* pixel = data + 4 * k;
        if (outcome && outcome->is<Color>()) {
            const Color& color = outcome->get<Color>();
            // Rounds down, so 0.5 becomes 127 and a channel needs the full 1.0 to reach 255.
            pixel[0] = std::uint8_t(std::floor(color.r * 255.0f));
            pixel[1] = std::uint8_t(std::floor(color.g * 255.0f));
            pixel[2] = std::uint8_t(std::floor(color.b * 255.0f));
            pixel[3] = std::uint8_t(std::floor(color.a * 255.0f));
        } else {
            pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
        }
    }
    return true;
}

}  // namespace vdr
