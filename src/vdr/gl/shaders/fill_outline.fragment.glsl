#include "fill_evaluated_props_ubo.glsl"

#ifndef HAS_UNIFORM_u_outline_color
in highp vec4 v_outline_color;
#endif
#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif

in highp vec2 v_pos;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
#ifdef HAS_UNIFORM_u_outline_color
    highp vec4 outline_color = u_outline_color;
#else
    highp vec4 outline_color = v_outline_color;
#endif
#ifdef HAS_UNIFORM_u_opacity
    lowp float opacity = u_opacity;
#else
    lowp float opacity = v_opacity;
#endif
    // Window coordinates reach thousands of pixels; in mediump their difference would lose the sub-pixel part.
    highp float dist = length(v_pos - gl_FragCoord.xy);
    highp float alpha = 1.0 - smoothstep(0.0, 1.0, dist);
    fragColor = outline_color * (alpha * opacity);
#endif
}
