layout (location = 0) in vec2 a_pos;
#ifndef HAS_UNIFORM_u_opacity
layout (location = 1) in lowp vec2 a_opacity;
out lowp float v_opacity;
#endif
// Atlas rectangles in atlas pixels: highp, so that atlases beyond 2048 pixels keep whole texels.
#ifndef HAS_UNIFORM_u_pattern_from
layout (location = 2) in highp vec4 a_pattern_from;
out highp vec4 v_pattern_from;
#endif
#ifndef HAS_UNIFORM_u_pattern_to
layout (location = 3) in highp vec4 a_pattern_to;
out highp vec4 v_pattern_to;
#endif

#include "global_paint_params_ubo.glsl"

layout (std140) uniform FillOutlinePatternDrawableUBO {
    highp mat4 u_matrix;
    highp vec2 u_pixel_coord_upper;
    highp vec2 u_pixel_coord_lower;
    highp float u_tile_ratio;
    highp float u_pattern_from_t;
    highp float u_pattern_to_t;
    highp float u_opacity_t;
};

#include "fill_outline_pattern_tile_props_ubo.glsl"

#include "fill_evaluated_props_ubo.glsl"
#include "pattern_vertex.glsl"

out highp vec2 v_pos_a;
out highp vec2 v_pos_b;
// The vertex in window pixels.
out highp vec2 v_pos;

void main() {
#ifndef HAS_UNIFORM_u_opacity
    v_opacity = unpack_mix_vec2(a_opacity, u_opacity_t);
#endif
#ifndef HAS_UNIFORM_u_pattern_from
    highp vec4 pattern_from = a_pattern_from;
    v_pattern_from = a_pattern_from;
#else
    highp vec4 pattern_from = u_pattern_from;
#endif
#ifndef HAS_UNIFORM_u_pattern_to
    highp vec4 pattern_to = a_pattern_to;
    v_pattern_to = a_pattern_to;
#else
    highp vec4 pattern_to = u_pattern_to;
#endif

    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
    v_pos_a = pattern_pos(pattern_from, u_from_scale, a_pos);
    v_pos_b = pattern_pos(pattern_to, u_to_scale, a_pos);
    v_pos = (gl_Position.xy / gl_Position.w + 1.0) / 2.0 * u_world_size;
}
