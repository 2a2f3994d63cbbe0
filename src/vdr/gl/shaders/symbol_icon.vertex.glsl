layout (location = 0) in vec4 a_pos_offset;
layout (location = 1) in vec4 a_data;
layout (location = 2) in vec4 a_pixeloffset;
layout (location = 3) in vec3 a_projected_pos;
layout (location = 4) in float a_fade_opacity;
#ifndef HAS_UNIFORM_u_opacity
layout (location = 5) in lowp vec2 a_opacity;
out lowp float v_opacity;
#endif

#include "global_paint_params_ubo.glsl"

#include "symbol_drawable_ubo.glsl"

#include "symbol_evaluated_props_ubo.glsl"
#include "symbol_vertex.glsl"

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

    float size = symbol_size(a_pos, a_size);
    float fontScale = u_is_text_prop ? size / 24.0 : size;
    vec2 offset_term = a_offset / 32.0 * max(a_pixeloffset.zw / 256.0, fontScale) + a_pixeloffset.xy / 16.0;
    gl_Position = symbol_position(a_pos, a_projected_pos, offset_term);

    v_tex = a_tex / u_texsize;
    v_fade_opacity = symbol_fade_opacity(a_fade_opacity);
}
