#include "fill_evaluated_props_ubo.glsl"

in highp vec2 v_normal;
in highp float v_width;
in highp float v_gamma_scale;
in highp float v_linesofar;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
    // Distance from the centre line in pixels.
    highp float dist = length(v_normal) * v_width;
    highp float blur = (1.0 / DEVICE_PIXEL_RATIO) * v_gamma_scale;
    highp float alpha = clamp(min(dist + blur, v_width - dist) / blur, 0.0, 1.0);
    fragColor = u_outline_color * (alpha * u_opacity);
#endif
}
