layout (location = 0) in vec2 a_pos;
layout (location = 1) in vec2 a_texture_pos;

layout (std140) uniform RasterDrawableUBO {
    highp mat4 u_matrix;
};

layout (std140) uniform RasterEvaluatedPropsUBO {
    highp vec3 u_spin_weights;
    highp vec2 u_tl_parent;
    highp float u_scale_parent;
    highp float u_buffer_scale;
    highp float u_fade_t;
    highp float u_opacity;
    highp float u_brightness_low;
    highp float u_brightness_high;
    highp float u_saturation_factor;
    highp float u_contrast_factor;
    lowp float props_pad1;
    lowp float props_pad2;
};

out highp vec2 v_pos0;
out highp vec2 v_pos1;

void main() {
    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
    // The image may carry a buffer around the tile.
    v_pos0 = (((a_texture_pos / 8192.0) - 0.5) / u_buffer_scale) + 0.5;
    v_pos1 = (v_pos0 * u_scale_parent) + u_tl_parent;
}
