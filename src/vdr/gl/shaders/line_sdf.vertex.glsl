layout (location = 0) in vec2 a_pos_normal;
layout (location = 1) in vec4 a_data;
#ifndef HAS_UNIFORM_u_color
layout (location = 2) in highp vec4 a_color;
out highp vec4 v_color;
#endif
#ifndef HAS_UNIFORM_u_blur
layout (location = 3) in lowp vec2 a_blur;
out lowp float v_blur;
#endif
#ifndef HAS_UNIFORM_u_opacity
layout (location = 4) in lowp vec2 a_opacity;
out lowp float v_opacity;
#endif
#ifndef HAS_UNIFORM_u_gapwidth
layout (location = 5) in mediump vec2 a_gapwidth;
#endif
#ifndef HAS_UNIFORM_u_offset
layout (location = 6) in lowp vec2 a_offset;
#endif
#ifndef HAS_UNIFORM_u_width
layout (location = 7) in mediump vec2 a_width;
#endif
#ifndef HAS_UNIFORM_u_floorwidth
layout (location = 8) in lowp vec2 a_floorwidth;
out lowp float v_floorwidth;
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

layout (std140) uniform LineSDFDrawableUBO {
    highp mat4 u_matrix;
    highp vec2 u_patternscale_a;
    highp vec2 u_patternscale_b;
    highp float u_tex_y_a;
    highp float u_tex_y_b;
    mediump float u_ratio;
    lowp float u_color_t;
    lowp float u_blur_t;
    lowp float u_opacity_t;
    lowp float u_gapwidth_t;
    lowp float u_offset_t;
    lowp float u_width_t;
    lowp float u_floorwidth_t;
    lowp float drawable_pad1;
    lowp float drawable_pad2;
};

layout (std140) uniform LineEvaluatedPropsUBO {
    highp vec4 u_color;
    lowp float u_blur;
    lowp float u_opacity;
    mediump float u_gapwidth;
    lowp float u_offset;
    mediump float u_width;
    lowp float u_floorwidth;
    lowp float props_pad1;
    lowp float props_pad2;
};

out highp vec2 v_normal;
out highp vec2 v_width2;
out highp float v_gamma_scale;
out highp vec2 v_tex_a;
out highp vec2 v_tex_b;

void main() {
#ifndef HAS_UNIFORM_u_color
    highp vec4 color = unpack_mix_color(a_color, u_color_t);
    v_color = color;
#else
    highp vec4 color = u_color;
#endif
#ifndef HAS_UNIFORM_u_blur
    lowp float blur = unpack_mix_vec2(a_blur, u_blur_t);
    v_blur = blur;
#else
    lowp float blur = u_blur;
#endif
#ifndef HAS_UNIFORM_u_opacity
    lowp float opacity = unpack_mix_vec2(a_opacity, u_opacity_t);
    v_opacity = opacity;
#else
    lowp float opacity = u_opacity;
#endif
#ifndef HAS_UNIFORM_u_gapwidth
    mediump float gapwidth = unpack_mix_vec2(a_gapwidth, u_gapwidth_t);
#else
    mediump float gapwidth = u_gapwidth;
#endif
#ifndef HAS_UNIFORM_u_offset
    lowp float offset = unpack_mix_vec2(a_offset, u_offset_t);
#else
    lowp float offset = u_offset;
#endif
#ifndef HAS_UNIFORM_u_width
    mediump float width = unpack_mix_vec2(a_width, u_width_t);
#else
    mediump float width = u_width;
#endif
#ifndef HAS_UNIFORM_u_floorwidth
    lowp float floorwidth = unpack_mix_vec2(a_floorwidth, u_floorwidth_t);
    v_floorwidth = floorwidth;
#else
    lowp float floorwidth = u_floorwidth;
#endif

    // Extrusion normals are stored scaled to length 63 in a byte.
    const float scale = 0.015873016;
    float antialiasing = 1.0 / DEVICE_PIXEL_RATIO / 2.0;

    vec2 a_extrude = a_data.xy - 128.0;
    // -1, 0 or 1: round end points.
    float a_direction = mod(a_data.z, 4.0) - 1.0;
    float linesofar = (floor(a_data.z / 4.0) + a_data.w * 64.0) * 2.0;

    // The low bits carry the round-cap flag in x and the normal's direction in y.
    vec2 pos = floor(a_pos_normal * 0.5);
    vec2 normal = a_pos_normal - 2.0 * pos;
    normal.y = normal.y * 2.0 - 1.0;
    v_normal = normal;

    float halfgapwidth = gapwidth / 2.0;
    float halfwidth = width / 2.0;
    float lineoffset = -1.0 * offset;

    float inset = halfgapwidth + (halfgapwidth > 0.0 ? antialiasing : 0.0);
    float outset = halfgapwidth + halfwidth * (halfgapwidth > 0.0 ? 2.0 : 1.0) + (halfwidth == 0.0 ? 0.0 : antialiasing);

    vec2 dist = outset * a_extrude * scale;

    // Offset lines at round ends turn with the end's direction.
    float u = 0.5 * a_direction;
    float t = 1.0 - abs(u);
    vec2 offset2 = lineoffset * a_extrude * scale * normal.y * mat2(t, -u, u, t);

    vec4 projected_extrude = u_matrix * vec4(dist / u_ratio, 0.0, 0.0);
    gl_Position = u_matrix * vec4(pos + offset2 / u_ratio, 0.0, 1.0) + projected_extrude;

    // How much perspective stretches the extrusion.
    float extrude_length_without_perspective = length(dist);
    float extrude_length_with_perspective = length(projected_extrude.xy / gl_Position.w * u_units_to_pixels);
    v_gamma_scale = extrude_length_without_perspective / extrude_length_with_perspective;

    v_width2 = vec2(outset, inset);
    v_tex_a = vec2(linesofar * u_patternscale_a.x / floorwidth, normal.y * u_patternscale_a.y + u_tex_y_a);
    v_tex_b = vec2(linesofar * u_patternscale_b.x / floorwidth, normal.y * u_patternscale_b.y + u_tex_y_b);
}
