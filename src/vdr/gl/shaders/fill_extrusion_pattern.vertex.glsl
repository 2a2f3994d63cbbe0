layout (location = 0) in vec2 a_pos;
layout (location = 1) in vec4 a_normal_ed;
// Heights in metres and atlas rectangles in atlas pixels need highp.
#ifndef HAS_UNIFORM_u_base
layout (location = 2) in highp vec2 a_base;
#endif
#ifndef HAS_UNIFORM_u_height
layout (location = 3) in highp vec2 a_height;
#endif
#ifndef HAS_UNIFORM_u_pattern_from
layout (location = 4) in highp vec4 a_pattern_from;
out highp vec4 v_pattern_from;
#endif
#ifndef HAS_UNIFORM_u_pattern_to
layout (location = 5) in highp vec4 a_pattern_to;
out highp vec4 v_pattern_to;
#endif

#include "global_paint_params_ubo.glsl"

#include "fill_extrusion_drawable_ubo.glsl"

#include "fill_extrusion_tile_props_ubo.glsl"

#include "fill_extrusion_props_ubo.glsl"
#include "fill_extrusion_vertex.glsl"
#include "pattern_vertex.glsl"

out highp vec2 v_pos_a;
out highp vec2 v_pos_b;
out highp vec4 v_lighting;

void main() {
#ifndef HAS_UNIFORM_u_base
    highp float base = unpack_mix_vec2(a_base, u_base_t);
#else
    highp float base = u_base;
#endif
#ifndef HAS_UNIFORM_u_height
    highp float height = unpack_mix_vec2(a_height, u_height_t);
#else
    highp float height = u_height;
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

    base = max(0.0, base);
    height = max(0.0, height);

    vec3 normal = a_normal_ed.xyz;
    float edgedistance = a_normal_ed.w;
    float t = mod(normal.x, 2.0);
    float z = t > 0.0 ? height : base;
    gl_Position = u_matrix * vec4(a_pos, z, 1.0);

    // Top faces take the pattern in tile coordinates, side faces along the edge and up the wall.
    vec2 pos = normal.x == 1.0 && normal.y == 0.0 && normal.z == 16384.0 ? a_pos
                                                                          : vec2(edgedistance, z * u_height_factor);
    v_pos_a = pattern_pos(pattern_from, u_from_scale, pos);
    v_pos_b = pattern_pos(pattern_to, u_to_scale, pos);

    float directional = clamp(dot(normal / 16383.0, u_lightpos), 0.0, 1.0);
    directional = mix((1.0 - u_lightintensity), max((0.5 + u_lightintensity), 1.0), directional);

    directional *= vertical_gradient(normal, t, base, height);

    v_lighting.rgb = clamp(directional * u_lightcolor, mix(vec3(0.0), vec3(0.3), 1.0 - u_lightcolor), vec3(1.0));
    v_lighting.a = 1.0;
    v_lighting *= u_opacity;
}
