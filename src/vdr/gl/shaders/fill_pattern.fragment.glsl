#include "fill_pattern_tile_props_ubo.glsl"

#include "fill_evaluated_props_ubo.glsl"

uniform sampler2D u_image;

#include "pattern_fragment.glsl"

#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif
#ifndef HAS_UNIFORM_u_pattern_from
in highp vec4 v_pattern_from;
#endif
#ifndef HAS_UNIFORM_u_pattern_to
in highp vec4 v_pattern_to;
#endif

in highp vec2 v_pos_a;
in highp vec2 v_pos_b;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
    // No pattern atlas yet.
    if (u_texsize.x < 1.0 || u_texsize.y < 1.0) {
        discard;
    }
#ifdef HAS_UNIFORM_u_opacity
    lowp float opacity = u_opacity;
#else
    lowp float opacity = v_opacity;
#endif
#ifdef HAS_UNIFORM_u_pattern_from
    highp vec4 pattern_from = u_pattern_from;
#else
    highp vec4 pattern_from = v_pattern_from;
#endif
#ifdef HAS_UNIFORM_u_pattern_to
    highp vec4 pattern_to = u_pattern_to;
#else
    highp vec4 pattern_to = v_pattern_to;
#endif

    vec4 color = pattern_color(pattern_from, pattern_to, u_texsize, v_pos_a, v_pos_b, u_fade);
    fragColor = color * opacity;
#endif
}
