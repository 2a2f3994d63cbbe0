#ifdef GL_ES
precision highp float;
#else
#include "desktop_precision_qualifiers.glsl"
#endif

const float PI = 3.141592653589793;

// Two 8-bit values packed into one float, the first in the high part.
vec2 unpack_float(const float packedValue) {
    int packedIntValue = int(packedValue);
    int v0 = packedIntValue / 256;
    return vec2(v0, packedIntValue - v0 * 256);
}

vec2 unpack_opacity(const float packedOpacity) {
    int intOpacity = int(packedOpacity) / 2;
    return vec2(float(intOpacity) / 127.0, mod(packedOpacity, 2.0));
}

// Each float carries two 8-bit colour channels.
vec4 decode_color(const vec2 encodedColor) {
    return vec4(unpack_float(encodedColor[0]) / 255.0, unpack_float(encodedColor[1]) / 255.0);
}

float unpack_mix_vec2(const vec2 packedValue, const float t) {
    return mix(packedValue[0], packedValue[1], t);
}

vec4 unpack_mix_color(const vec4 packedColors, const float t) {
    vec4 minColor = decode_color(vec2(packedColors[0], packedColors[1]));
    vec4 maxColor = decode_color(vec2(packedColors[2], packedColors[3]));
    return mix(minColor, maxColor, t);
}

// The tile origin's pixel coordinate arrives split into its upper and lower 16 bits, so that the pattern
// offset keeps its precision at high zoom levels.
vec2 get_pattern_pos(const vec2 pixel_coord_upper, const vec2 pixel_coord_lower, const vec2 pattern_size,
                     const float tile_units_to_pixels, const vec2 pos) {
    vec2 offset = mod(mod(mod(pixel_coord_upper, pattern_size) * 256.0, pattern_size) * 256.0 + pixel_coord_lower,
                      pattern_size);
    return (tile_units_to_pixels * pos + offset) / pattern_size;
}
