// The steps every symbol vertex stage shares; declared after GlobalPaintParamsUBO and SymbolDrawableUBO.

// a_size holds twice the minimum size plus a flag bit, then the maximum size, both times 128.
float symbol_size_min(const vec2 a_size) {
    return floor(a_size[0] * 0.5);
}

// The symbol's size, grown or shrunk by its distance from the camera.
float symbol_size(const vec2 a_pos, const vec2 a_size) {
    float size_min = symbol_size_min(a_size);
    float size;
    if (!u_is_size_zoom_constant && !u_is_size_feature_constant) {
        size = mix(size_min, a_size[1], u_size_t) / 128.0;
    } else if (u_is_size_zoom_constant && !u_is_size_feature_constant) {
        size = size_min / 128.0;
    } else {
        size = u_size;
    }

    highp float camera_to_anchor_distance = (u_matrix * vec4(a_pos, 0.0, 1.0)).w;
    // Labels in the viewport plane grow towards the camera; labels in the map plane keep their map size.
    highp float distance_ratio = u_pitch_with_map ? camera_to_anchor_distance / u_camera_to_center_distance
                                                  : u_camera_to_center_distance / camera_to_anchor_distance;
    highp float perspective_ratio = clamp(0.5 + 0.5 * distance_ratio, 0.0, 4.0);
    return size * perspective_ratio;
}

// The corner's position: its label-plane anchor plus the offset turned by the segment's angle, and by the
// direction of the map's x axis on screen when the symbol rotates with the map.
vec4 symbol_position(const vec2 a_pos, const vec3 a_projected_pos, const vec2 offset_term) {
    highp float segment_angle = -a_projected_pos[2];
    highp float symbol_rotation = 0.0;
    if (u_rotate_symbol) {
        vec4 projected_point = u_matrix * vec4(a_pos, 0.0, 1.0);
        vec4 offset_projected_point = u_matrix * vec4(a_pos + vec2(1.0, 0.0), 0.0, 1.0);
        vec2 a = projected_point.xy / projected_point.w;
        vec2 b = offset_projected_point.xy / offset_projected_point.w;
        symbol_rotation = atan((b.y - a.y) / u_aspect_ratio, b.x - a.x);
    }
    highp float angle_sin = sin(segment_angle + symbol_rotation);
    highp float angle_cos = cos(segment_angle + symbol_rotation);
    mat2 rotation_matrix = mat2(angle_cos, -1.0 * angle_sin, angle_sin, angle_cos);

    vec4 projected_pos = u_label_plane_matrix * vec4(a_projected_pos.xy, 0.0, 1.0);
    // Matrix times offset: it turns the offset by the segment's angle as the label plane measures it (y down).
    return u_coord_matrix * vec4(projected_pos.xy / projected_pos.w + rotation_matrix * offset_term, 0.0, 1.0);
}

// The opacity moved towards its target by the frame's fade change.
float symbol_fade_opacity(const float a_fade_opacity) {
    vec2 fade_opacity = unpack_opacity(a_fade_opacity);
    float fade_change = fade_opacity[1] > 0.5 ? u_symbol_fade_change : -u_symbol_fade_change;
    return clamp(fade_opacity[0] + fade_change, 0.0, 1.0);
}
