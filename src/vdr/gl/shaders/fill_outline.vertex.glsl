layout (location = 0) in vec2 a_pos;
#ifndef HAS_UNIFORM_u_outline_color
layout (location = 1) in highp vec4 a_outline_color;
out highp vec4 v_outline_color;
#endif
#ifndef HAS_UNIFORM_u_opacity
layout (location = 2) in lowp vec2 a_opacity;
out lowp float v_opacity;
#endif

layout (std140) uniform GlobalPaintParamsUBO {
    highp vec2 u_pattern_atlas_texsize;
    highp vec2 u_units_to_pixels;
    highp vec2 u_world_size;
    highp float u_camera_to_center_distance;
    highp float u_symbol_fade_change;
    highp float u_aspect_ratio;
    highp float u_pixel_ratio;
    highp float u_map_zoom;
    lowp float global_pad1;
};

layout (std140) uniform FillOutlineDrawableUBO {
    highp mat4 u_matrix;
    highp float u_outline_color_t;
    highp float u_opacity_t;
    lowp float drawable_pad1;
    lowp float drawable_pad2;
};

layout (std140) uniform FillEvaluatedPropsUBO {
    highp vec4 u_color;
    highp vec4 u_outline_color;
    highp float u_opacity;
    highp float u_fade;
    highp float u_from_scale;
    highp float u_to_scale;
};

// The vertex in window pixels.
out highp vec2 v_pos;

void main() {
#ifndef HAS_UNIFORM_u_outline_color
    v_outline_color = unpack_mix_color(a_outline_color, u_outline_color_t);
#endif
#ifndef HAS_UNIFORM_u_opacity
    v_opacity = unpack_mix_vec2(a_opacity, u_opacity_t);
#endif
    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
    v_pos = (gl_Position.xy / gl_Position.w + 1.0) / 2.0 * u_world_size;
}
