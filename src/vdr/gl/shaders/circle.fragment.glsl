#include "circle_evaluated_props_ubo.glsl"

#ifndef HAS_UNIFORM_u_color
in highp vec4 v_color;
#endif
#ifndef HAS_UNIFORM_u_radius
in mediump float v_radius;
#endif
#ifndef HAS_UNIFORM_u_blur
in lowp float v_blur;
#endif
#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif
#ifndef HAS_UNIFORM_u_stroke_color
in highp vec4 v_stroke_color;
#endif
#ifndef HAS_UNIFORM_u_stroke_width
in mediump float v_stroke_width;
#endif
#ifndef HAS_UNIFORM_u_stroke_opacity
in lowp float v_stroke_opacity;
#endif

in highp vec3 v_data;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
#ifdef HAS_UNIFORM_u_color
    highp vec4 color = u_color;
#else
    highp vec4 color = v_color;
#endif
#ifdef HAS_UNIFORM_u_radius
    mediump float radius = u_radius;
#else
    mediump float radius = v_radius;
#endif
#ifdef HAS_UNIFORM_u_blur
    lowp float blur = u_blur;
#else
    lowp float blur = v_blur;
#endif
#ifdef HAS_UNIFORM_u_opacity
    lowp float opacity = u_opacity;
#else
    lowp float opacity = v_opacity;
#endif
#ifdef HAS_UNIFORM_u_stroke_color
    highp vec4 stroke_color = u_stroke_color;
#else
    highp vec4 stroke_color = v_stroke_color;
#endif
#ifdef HAS_UNIFORM_u_stroke_width
    mediump float stroke_width = u_stroke_width;
#else
    mediump float stroke_width = v_stroke_width;
#endif
#ifdef HAS_UNIFORM_u_stroke_opacity
    lowp float stroke_opacity = u_stroke_opacity;
#else
    lowp float stroke_opacity = v_stroke_opacity;
#endif

    highp vec2 extrude = v_data.xy;
    highp float extrude_length = length(extrude);
    highp float antialiased_blur = -max(blur, v_data.z);
    highp float opacity_t = smoothstep(0.0, antialiased_blur, extrude_length - 1.0);
    highp float color_t = stroke_width < 0.01
                              ? 0.0
                              : smoothstep(antialiased_blur, 0.0, extrude_length - radius / (radius + stroke_width));
    fragColor = opacity_t * mix(color * opacity, stroke_color * stroke_opacity, color_t);
#endif
}
