layout (location = 0) in vec4 a_pos_offset;
layout (location = 1) in vec4 a_data;
layout (location = 2) in vec3 a_projected_pos;
layout (location = 3) in float a_fade_opacity;
#ifndef HAS_UNIFORM_u_fill_color
layout (location = 4) in highp vec4 a_fill_color;
out highp vec4 v_fill_color;
#endif
#ifndef HAS_UNIFORM_u_halo_color
layout (location = 5) in highp vec4 a_halo_color;
out highp vec4 v_halo_color;
#endif
#ifndef HAS_UNIFORM_u_opacity
layout (location = 6) in lowp vec2 a_opacity;
out lowp float v_opacity;
#endif
#ifndef HAS_UNIFORM_u_halo_width
layout (location = 7) in lowp vec2 a_halo_width;
out lowp float v_halo_width;
#endif
#ifndef HAS_UNIFORM_u_halo_blur
layout (location = 8) in lowp vec2 a_halo_blur;
out lowp float v_halo_blur;
#endif

#include "global_paint_params_ubo.glsl"

#include "symbol_drawable_ubo.glsl"

#include "symbol_evaluated_props_ubo.glsl"
#include "symbol_vertex.glsl"

out highp vec4 v_data0;
out highp vec4 v_data1;

void main() {
#ifndef HAS_UNIFORM_u_fill_color
    v_fill_color = unpack_mix_color(a_fill_color, u_fill_color_t);
#endif
#ifndef HAS_UNIFORM_u_halo_color
    v_halo_color = unpack_mix_color(a_halo_color, u_halo_color_t);
#endif
#ifndef HAS_UNIFORM_u_opacity
    v_opacity = unpack_mix_vec2(a_opacity, u_opacity_t);
#endif
#ifndef HAS_UNIFORM_u_halo_width
    v_halo_width = unpack_mix_vec2(a_halo_width, u_halo_width_t);
#endif
#ifndef HAS_UNIFORM_u_halo_blur
    v_halo_blur = unpack_mix_vec2(a_halo_blur, u_halo_blur_t);
#endif

    vec2 a_pos = a_pos_offset.xy;
    vec2 a_offset = a_pos_offset.zw;
    vec2 a_tex = a_data.xy;
    vec2 a_size = a_data.zw;
    // The flag bit of a_size[0]: 1 for a glyph, 0 for an icon.
    float is_sdf = a_size[0] - 2.0 * symbol_size_min(a_size);

    float size = symbol_size(a_pos, a_size);
    float fontScale = size / 24.0;
    vec2 offset_term = a_offset / 32.0 * fontScale;
    gl_Position = symbol_position(a_pos, a_projected_pos, offset_term);

    float gamma_scale = gl_Position.w;
    v_data0.xy = a_tex / u_texsize;
    v_data0.zw = a_tex / u_texsize_icon;
    v_data1 = vec4(gamma_scale, size, symbol_fade_opacity(a_fade_opacity), is_sdf);
}
