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

layout (std140) uniform BackgroundPatternPropsUBO {
    highp vec2 u_pattern_tl_a;
    highp vec2 u_pattern_br_a;
    highp vec2 u_pattern_tl_b;
    highp vec2 u_pattern_br_b;
    highp vec2 u_pattern_size_a;
    highp vec2 u_pattern_size_b;
    highp float u_scale_a;
    highp float u_scale_b;
    highp float u_mix;
    highp float u_opacity;
};

uniform sampler2D u_image;

in highp vec2 v_pos_a;
in highp vec2 v_pos_b;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
    // Atlas coordinates address texels of a large atlas: keep them in highp.
    highp vec2 imagecoord_a = mod(v_pos_a, 1.0);
    highp vec2 pos_a = mix(u_pattern_tl_a / u_pattern_atlas_texsize, u_pattern_br_a / u_pattern_atlas_texsize, imagecoord_a);
    vec4 color_a = texture(u_image, pos_a);

    highp vec2 imagecoord_b = mod(v_pos_b, 1.0);
    highp vec2 pos_b = mix(u_pattern_tl_b / u_pattern_atlas_texsize, u_pattern_br_b / u_pattern_atlas_texsize, imagecoord_b);
    vec4 color_b = texture(u_image, pos_b);

    fragColor = mix(color_a, color_b, u_mix) * u_opacity;
#endif
}
