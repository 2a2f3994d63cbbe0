layout (location = 0) in vec2 a_pos_normal;
layout (location = 1) in vec4 a_data;

#include "global_paint_params_ubo.glsl"

layout (std140) uniform FillOutlineTriangulatedDrawableUBO {
    highp mat4 u_matrix;
    mediump float u_ratio;
    lowp float drawable_pad1;
    lowp float drawable_pad2;
    lowp float drawable_pad3;
};

#include "fill_evaluated_props_ubo.glsl"

out highp vec2 v_normal;
out highp float v_width;
out highp float v_gamma_scale;
out highp float v_linesofar;

void main() {
    // Extrusion normals are stored scaled to length 63 in a byte.
    const float scale = 0.015873016;
    float antialiasing = 1.0 / DEVICE_PIXEL_RATIO / 2.0;

    vec2 a_extrude = a_data.xy - 128.0;
    v_linesofar = (floor(a_data.z / 4.0) + a_data.w * 64.0) * 2.0;

    // The low bits carry the round-cap flag in x and the normal's direction in y.
    vec2 pos = floor(a_pos_normal * 0.5);
    vec2 normal = a_pos_normal - 2.0 * pos;
    normal.y = normal.y * 2.0 - 1.0;
    v_normal = normal;

    float halfwidth = 1.0 / 2.0;
    float outset = halfwidth + antialiasing;
    vec2 dist = outset * a_extrude * scale;

    vec4 projected_extrude = u_matrix * vec4(dist / u_ratio, 0.0, 0.0);
    gl_Position = u_matrix * vec4(pos, 0.0, 1.0) + projected_extrude;

    // How much perspective stretches the extrusion.
    float extrude_length_without_perspective = length(dist);
    float extrude_length_with_perspective = length(projected_extrude.xy / gl_Position.w * u_units_to_pixels);
    v_gamma_scale = extrude_length_without_perspective / extrude_length_with_perspective;
    v_width = outset;
}
