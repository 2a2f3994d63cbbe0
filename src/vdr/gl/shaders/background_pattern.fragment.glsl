#include "global_paint_params_ubo.glsl"

#include "background_pattern_props_ubo.glsl"

uniform sampler2D u_image;

#include "pattern_fragment.glsl"

in highp vec2 v_pos_a;
in highp vec2 v_pos_b;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
    vec4 color = pattern_color(vec4(u_pattern_tl_a, u_pattern_br_a), vec4(u_pattern_tl_b, u_pattern_br_b),
                               u_pattern_atlas_texsize, v_pos_a, v_pos_b, u_mix);
    fragColor = color * u_opacity;
#endif
}
