layout (location = 0) in vec4 a_pos_offset;
layout (location = 1) in vec4 a_data;
layout (location = 2) in vec4 a_pixeloffset;
layout (location = 3) in vec3 a_projected_pos;
layout (location = 4) in float a_fade_opacity;
#ifndef HAS_UNIFORM_u_opacity
layout (location = 5) in lowp vec2 a_opacity;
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

layout (std140) uniform SymbolDrawableUBO {
    highp mat4 u_matrix;
    highp mat4 u_label_plane_matrix;
    highp mat4 u_coord_matrix;
    highp vec2 u_texsize;
    highp vec2 u_texsize_icon;
    bool u_is_text_prop;
    bool u_rotate_symbol;
    bool u_pitch_with_map;
    bool u_is_size_zoom_constant;
    bool u_is_size_feature_constant;
    highp float u_size_t;
    highp float u_size;
    highp float u_fill_color_t;
    highp float u_halo_color_t;
    highp float u_opacity_t;
    highp float u_halo_width_t;
    highp float u_halo_blur_t;
};

layout (std140) uniform SymbolEvaluatedPropsUBO {
    highp vec4 u_text_fill_color;
    highp vec4 u_text_halo_color;
    highp float u_text_opacity;
    highp float u_text_halo_width;
    highp float u_text_halo_blur;
    lowp float props_pad1;
    highp vec4 u_icon_fill_color;
    highp vec4 u_icon_halo_color;
    highp float u_icon_opacity;
    highp float u_icon_halo_width;
    highp float u_icon_halo_blur;
    lowp float props_pad2;
};

out highp vec2 v_tex;
out highp float v_fade_opacity;

void main() {
#ifndef HAS_UNIFORM_u_opacity
    v_opacity = unpack_mix_vec2(a_opacity, u_opacity_t);
#endif

    vec2 a_pos = a_pos_offset.xy;
    vec2 a_offset = a_pos_offset.zw;
    vec2 a_tex = a_data.xy;
    vec2 a_size = a_data.zw;
    // a_size[0] holds twice the minimum size plus a flag bit.
    float a_size_min = floor(a_size[0] * 0.5);
    highp float segment_angle = -a_projected_pos[2];

    float size;
    if (!u_is_size_zoom_constant && !u_is_size_feature_constant) {
        size = mix(a_size_min, a_size[1], u_size_t) / 128.0;
    } else if (u_is_size_zoom_constant && !u_is_size_feature_constant) {
        size = a_size_min / 128.0;
    } else {
        size = u_size;
    }

    vec4 projected_point = u_matrix * vec4(a_pos, 0.0, 1.0);
    highp float camera_to_anchor_distance = projected_point.w;
    // Labels in the viewport plane grow towards the camera; labels in the map plane keep their map size.
    highp float distance_ratio = u_pitch_with_map ? camera_to_anchor_distance / u_camera_to_center_distance
                                                  : u_camera_to_center_distance / camera_to_anchor_distance;
    highp float perspective_ratio = clamp(0.5 + 0.5 * distance_ratio, 0.0, 4.0);
    size *= perspective_ratio;

    float fontScale = u_is_text_prop ? size / 24.0 : size;

    highp float symbol_rotation = 0.0;
    if (u_rotate_symbol) {
        // The direction of the map's x axis on screen.
        vec4 offset_projected_point = u_matrix * vec4(a_pos + vec2(1.0, 0.0), 0.0, 1.0);
        vec2 a = projected_point.xy / projected_point.w;
        vec2 b = offset_projected_point.xy / offset_projected_point.w;
        symbol_rotation = atan((b.y - a.y) / u_aspect_ratio, b.x - a.x);
    }
    highp float angle_sin = sin(segment_angle + symbol_rotation);
    highp float angle_cos = cos(segment_angle + symbol_rotation);
    mat2 rotation_matrix = mat2(angle_cos, -1.0 * angle_sin, angle_sin, angle_cos);

    vec2 offset_term = a_offset / 32.0 * max(a_pixeloffset.zw / 256.0, fontScale) + a_pixeloffset.xy / 16.0;
    vec4 projected_pos = u_label_plane_matrix * vec4(a_projected_pos.xy, 0.0, 1.0);
    // Matrix times offset: it turns the offset by the segment's angle as the label plane measures it (y down).
    gl_Position = u_coord_matrix * vec4(projected_pos.xy / projected_pos.w + rotation_matrix * offset_term, 0.0, 1.0);

    // The opacity moves towards its target by the frame's fade change.
    vec2 fade_opacity = unpack_opacity(a_fade_opacity);
    float fade_change = fade_opacity[1] > 0.5 ? u_symbol_fade_change : -u_symbol_fade_change;
    float interpolated_fade_opacity = clamp(fade_opacity[0] + fade_change, 0.0, 1.0);

    v_tex = a_tex / u_texsize;
    v_fade_opacity = interpolated_fade_opacity;
}
