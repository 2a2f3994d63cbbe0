#include "line_pattern_tile_props_ubo.glsl"

#include "line_evaluated_props_ubo.glsl"

uniform sampler2D u_image;

#ifndef HAS_UNIFORM_u_blur
in lowp float v_blur;
#endif
#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif
#ifndef HAS_UNIFORM_u_pattern_from
in highp vec4 v_pattern_from;
#endif
#ifndef HAS_UNIFORM_u_pattern_to
in highp vec4 v_pattern_to;
#endif

#include "line_fragment.glsl"
in highp float v_linesofar;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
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

    highp float alpha = line_alpha(blur);

    // u_scale holds the pixel ratio, the tile zoom ratio and the from and to scales.
    highp float pixelRatio = u_scale.x;
    highp float tileZoomRatio = u_scale.y;
    highp float fromScale = u_scale.z;
    highp float toScale = u_scale.w;

    highp vec2 display_size_a = (pattern_from.zw - pattern_from.xy) / pixelRatio;
    highp vec2 display_size_b = (pattern_to.zw - pattern_to.xy) / pixelRatio;
    highp vec2 pattern_size_a = vec2(display_size_a.x * fromScale / tileZoomRatio, display_size_a.y);
    highp vec2 pattern_size_b = vec2(display_size_b.x * toScale / tileZoomRatio, display_size_b.y);

    highp float x_a = mod(v_linesofar / pattern_size_a.x, 1.0);
    highp float x_b = mod(v_linesofar / pattern_size_b.x, 1.0);
    highp float y_a = 0.5 + (v_normal.y * clamp(v_width2.x, 0.0, (pattern_size_a.y + 2.0) / 2.0) / pattern_size_a.y);
    highp float y_b = 0.5 + (v_normal.y * clamp(v_width2.x, 0.0, (pattern_size_b.y + 2.0) / 2.0) / pattern_size_b.y);
    highp vec2 pos_a = mix(pattern_from.xy / u_texsize, pattern_from.zw / u_texsize, vec2(x_a, y_a));
    highp vec2 pos_b = mix(pattern_to.xy / u_texsize, pattern_to.zw / u_texsize, vec2(x_b, y_b));

    vec4 color = mix(texture(u_image, pos_a), texture(u_image, pos_b), u_fade);
    fragColor = color * alpha * opacity;
#endif
}
