#include "heatmap_texture_props_ubo.glsl"

uniform sampler2D u_image;
uniform sampler2D u_color_ramp;

in highp vec2 v_pos;

void main() {
#ifdef OVERDRAW_INSPECTOR
    // Transparent, so that the inspector counts only the density pass.
    fragColor = vec4(0.0);
#else
    float t = texture(u_image, v_pos).r;
    vec4 color = texture(u_color_ramp, vec2(t, 0.5));
    fragColor = color * u_opacity;
#endif
}
