#ifdef GL_ES
// Elevations span thousands of metres and their differences are small.
precision highp float;
#endif

#include "hillshade_prepare_tile_props_ubo.glsl"

// The default low precision of fragment samplers loses the carries between the encoded bytes: contour lines
// every 25.6 m of "ostrel" terrain.
uniform highp sampler2D u_image;

in highp vec2 v_pos;

float getElevation(vec2 coord) {
    // The alpha channel is replaced by -1 to subtract the encoding's offset.
    vec4 data = texture(u_image, coord) * 255.0;
    data.a = -1.0;
    return dot(data, u_unpack) / 4.0;
}

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
    vec2 epsilon = 1.0 / u_dimension;

    // The eight neighbours of the pixel; the centre is not sampled.
    float a = getElevation(v_pos + vec2(-epsilon.x, -epsilon.y));
    float b = getElevation(v_pos + vec2(0, -epsilon.y));
    float c = getElevation(v_pos + vec2(epsilon.x, -epsilon.y));
    float d = getElevation(v_pos + vec2(-epsilon.x, 0));
    float f = getElevation(v_pos + vec2(epsilon.x, 0));
    float g = getElevation(v_pos + vec2(-epsilon.x, epsilon.y));
    float h = getElevation(v_pos + vec2(0, epsilon.y));
    float i = getElevation(v_pos + vec2(epsilon.x, epsilon.y));

    // Less exaggeration at higher zoom levels.
    float exaggeration = u_zoom < 2.0 ? 0.4 : u_zoom < 4.5 ? 0.35 : 0.3;

    vec2 deriv = vec2((c + f + f + i) - (a + d + d + g), (g + h + h + i) - (a + b + b + c)) /
                 pow(2.0, (u_zoom - u_maxzoom) * exaggeration + 19.2562 - u_zoom);

    fragColor = clamp(vec4(deriv.x / 2.0 + 0.5, deriv.y / 2.0 + 0.5, 1.0, 1.0), 0.0, 1.0);
#endif
}
