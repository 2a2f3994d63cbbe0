layout (location = 0) in vec2 a_pos;
layout (location = 1) in vec4 a_normal_ed;
#ifndef HAS_UNIFORM_u_base
layout (location = 2) in highp vec2 a_base;
#endif
#ifndef HAS_UNIFORM_u_height
layout (location = 3) in highp vec2 a_height;
#endif
#ifndef HAS_UNIFORM_u_color
layout (location = 4) in highp vec4 a_color;
#endif

#include "fill_extrusion_drawable_ubo.glsl"

#include "fill_extrusion_tile_props_ubo.glsl"

#include "fill_extrusion_props_ubo.glsl"
#include "fill_extrusion_vertex.glsl"

out highp vec4 v_color;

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
#ifndef HAS_UNIFORM_u_color
    highp vec4 color = unpack_mix_color(a_color, u_color_t);
#else
    highp vec4 color = u_color;
#endif

    base = max(0.0, base);
    height = max(0.0, height);

    vec3 normal = a_normal_ed.xyz;
    // 1 for a vertex on the top face.
    float t = mod(normal.x, 2.0);
    gl_Position = u_matrix * vec4(a_pos, t > 0.0 ? height : base, 1.0);

    // Relative luminance, so that light colours are not washed out.
    float colorvalue = color.r * 0.2126 + color.g * 0.7152 + color.b * 0.0722;
    vec4 ambientlight = vec4(0.03, 0.03, 0.03, 1.0);
    color += ambientlight;

    float directional = clamp(dot(normal / 16384.0, u_lightpos), 0.0, 1.0);
    directional = mix((1.0 - u_lightintensity), max((1.0 - colorvalue + u_lightintensity), 1.0), directional);

    directional *= vertical_gradient(normal, t, base, height);

    v_color = vec4(0.0, 0.0, 0.0, 1.0);
    v_color.r += clamp(color.r * directional * u_lightcolor.r, mix(0.0, 0.3, 1.0 - u_lightcolor.r), 1.0);
    v_color.g += clamp(color.g * directional * u_lightcolor.g, mix(0.0, 0.3, 1.0 - u_lightcolor.g), 1.0);
    v_color.b += clamp(color.b * directional * u_lightcolor.b, mix(0.0, 0.3, 1.0 - u_lightcolor.b), 1.0);
    v_color *= u_opacity;
}
