#include "fill_evaluated_props_ubo.glsl"

#ifndef HAS_UNIFORM_u_color
in highp vec4 v_color;
#endif
#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
#ifdef HAS_UNIFORM_u_color
    highp vec4 color = u_color;
#else
    highp vec4 color = v_color;
#endif
#ifdef HAS_UNIFORM_u_opacity
    lowp float opacity = u_opacity;
#else
    lowp float opacity = v_opacity;
#endif
    fragColor = color * opacity;
#endif
}
