#include "heatmap_evaluated_props_ubo.glsl"

#ifndef HAS_UNIFORM_u_weight
in highp float v_weight;
#endif

in highp vec2 v_extrude;

const highp float GAUSS_COEF = 0.3989422804014327;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
#ifdef HAS_UNIFORM_u_weight
    highp float weight = u_weight;
#else
    highp float weight = v_weight;
#endif
    // Gaussian kernel density.
    highp float d = -0.5 * 3.0 * 3.0 * dot(v_extrude, v_extrude);
    highp float val = weight * u_intensity * GAUSS_COEF * exp(d);
    fragColor = vec4(val, 1.0, 1.0, 1.0);
#endif
}
