layout (location = 0) in vec2 a_pos;
#ifndef HAS_UNIFORM_u_weight
layout (location = 1) in highp vec2 a_weight;
out highp float v_weight;
#endif
#ifndef HAS_UNIFORM_u_radius
layout (location = 2) in mediump vec2 a_radius;
#endif

layout (std140) uniform HeatmapDrawableUBO {
    highp mat4 u_matrix;
    highp float u_extrude_scale;
    lowp float u_weight_t;
    lowp float u_radius_t;
    lowp float drawable_pad1;
};

#include "heatmap_evaluated_props_ubo.glsl"

out highp vec2 v_extrude;

// The value treated as zero at the kernel's edge.
const highp float ZERO = 1.0 / 255.0 / 16.0;
// 1 / sqrt(2 PI)
const highp float GAUSS_COEF = 0.3989422804014327;

void main() {
#ifndef HAS_UNIFORM_u_weight
    highp float weight = unpack_mix_vec2(a_weight, u_weight_t);
    v_weight = weight;
#else
    highp float weight = u_weight;
#endif
#ifndef HAS_UNIFORM_u_radius
    mediump float radius = unpack_mix_vec2(a_radius, u_radius_t);
#else
    mediump float radius = u_radius;
#endif

    // The corner of the square around the point is carried in the low bit of a_pos.
    vec2 unscaled_extrude = vec2(mod(a_pos, 2.0) * 2.0 - 1.0);
    // The size at which the kernel falls to ZERO.
    float S = sqrt(-2.0 * log(ZERO / weight / u_intensity / GAUSS_COEF)) / 3.0;
    v_extrude = S * unscaled_extrude;

    vec2 extrude = v_extrude * radius * u_extrude_scale;
    vec4 pos = vec4(floor(a_pos * 0.5) + extrude, 0.0, 1.0);
    gl_Position = u_matrix * pos;
}
