#include "raster_evaluated_props_ubo.glsl"

uniform sampler2D u_image0;
uniform sampler2D u_image1;

in highp vec2 v_pos0;
in highp vec2 v_pos1;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
    // Adjustments work on straight colours.
    vec4 color0 = texture(u_image0, v_pos0);
    vec4 color1 = texture(u_image1, v_pos1);
    if (color0.a > 0.0) {
        color0.rgb = color0.rgb / color0.a;
    }
    if (color1.a > 0.0) {
        color1.rgb = color1.rgb / color1.a;
    }
    vec4 color = mix(color0, color1, u_fade_t);
    color.a *= u_opacity;
    vec3 rgb = color.rgb;

    // Hue rotation.
    rgb = vec3(dot(rgb, u_spin_weights.xyz), dot(rgb, u_spin_weights.zxy), dot(rgb, u_spin_weights.yzx));

    // Saturation towards the average of the unrotated colour.
    float average = (color.r + color.g + color.b) / 3.0;
    rgb += (average - rgb) * u_saturation_factor;

    rgb = (rgb - 0.5) * u_contrast_factor + 0.5;

    // Each channel mapped between the low and high brightness, premultiplied again.
    vec3 low = vec3(u_brightness_low);
    vec3 high = vec3(u_brightness_high);
    fragColor = vec4(mix(low, high, rgb) * color.a, color.a);
#endif
}
