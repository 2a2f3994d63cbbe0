layout (location = 0) in vec2 a_pos_normal;
layout (location = 1) in vec4 a_data;
#ifndef HAS_UNIFORM_u_blur
layout (location = 2) in lowp vec2 a_blur;
out lowp float v_blur;
#endif
#ifndef HAS_UNIFORM_u_opacity
layout (location = 3) in lowp vec2 a_opacity;
out lowp float v_opacity;
#endif
#ifndef HAS_UNIFORM_u_offset
layout (location = 4) in lowp vec2 a_offset;
#endif
#ifndef HAS_UNIFORM_u_gapwidth
layout (location = 5) in mediump vec2 a_gapwidth;
#endif
#ifndef HAS_UNIFORM_u_width
layout (location = 6) in mediump vec2 a_width;
#endif
// Atlas rectangles in atlas pixels: highp.
#ifndef HAS_UNIFORM_u_pattern_from
layout (location = 7) in highp vec4 a_pattern_from;
out highp vec4 v_pattern_from;
#endif
#ifndef HAS_UNIFORM_u_pattern_to
layout (location = 8) in highp vec4 a_pattern_to;
out highp vec4 v_pattern_to;
#endif

#include "global_paint_params_ubo.glsl"

layout (std140) uniform LinePatternDrawableUBO {
    highp mat4 u_matrix;
    mediump float u_ratio;
    lowp float u_blur_t;
    lowp float u_opacity_t;
    lowp float u_offset_t;
    lowp float u_gapwidth_t;
    lowp float u_width_t;
    lowp float u_pattern_from_t;
    lowp float u_pattern_to_t;
};

#include "line_pattern_tile_props_ubo.glsl"

#include "line_evaluated_props_ubo.glsl"
#include "line_geometry.glsl"

out highp vec2 v_normal;
out highp vec2 v_width2;
out highp float v_gamma_scale;
out highp float v_linesofar;

void main() {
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
#ifndef HAS_UNIFORM_u_offset
    lowp float offset = unpack_mix_vec2(a_offset, u_offset_t);
#else
    lowp float offset = u_offset;
#endif
#ifndef HAS_UNIFORM_u_gapwidth
    mediump float gapwidth = unpack_mix_vec2(a_gapwidth, u_gapwidth_t);
#else
    mediump float gapwidth = u_gapwidth;
#endif
#ifndef HAS_UNIFORM_u_width
    mediump float width = unpack_mix_vec2(a_width, u_width_t);
#else
    mediump float width = u_width;
#endif
#ifndef HAS_UNIFORM_u_pattern_from
    highp vec4 pattern_from = a_pattern_from;
    v_pattern_from = pattern_from;
#else
    highp vec4 pattern_from = u_pattern_from;
#endif
#ifndef HAS_UNIFORM_u_pattern_to
    highp vec4 pattern_to = a_pattern_to;
    v_pattern_to = pattern_to;
#else
    highp vec4 pattern_to = u_pattern_to;
#endif

    LineVertex line = extrude_line(a_pos_normal, a_data, gapwidth, width, offset);
    gl_Position = line.position;
    v_normal = line.normal;
    v_width2 = line.width2;
    v_gamma_scale = line.gamma_scale;
    v_linesofar = line.linesofar;
}
