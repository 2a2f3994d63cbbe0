layout (std140) uniform HillshadeTilePropsUBO {
    highp vec2 u_latrange;
    highp vec2 u_light;
};

layout (std140) uniform HillshadeEvaluatedPropsUBO {
    highp vec4 u_highlight;
    highp vec4 u_shadow;
    highp vec4 u_accent;
};

uniform sampler2D u_image;

in highp vec2 v_pos;

const highp float PI = 3.141592653589793;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
    highp vec4 pixel = texture(u_image, v_pos);
    highp vec2 deriv = ((pixel.rg * 2.0) - 1.0);

    // Mercator stretches the terrain by the cosine of the latitude.
    highp float scaleFactor = cos(radians((u_latrange[0] - u_latrange[1]) * (1.0 - v_pos.y) + u_latrange[1]));
    highp float slope = atan(1.25 * length(deriv) / scaleFactor);
    highp float aspect = deriv.x != 0.0 ? atan(deriv.y, -deriv.x) : PI / 2.0 * (deriv.y > 0.0 ? 1.0 : -1.0);

    highp float intensity = u_light.x;
    // Light comes from the opposite side of the direction it points to.
    highp float azimuth = u_light.y + PI;

    // Exaggerate the slopes for a stronger light, flatten them for a weaker one.
    highp float base = 1.875 - intensity * 1.75;
    highp float maxValue = 0.5 * PI;
    highp float scaledSlope =
        intensity != 0.5 ? ((pow(base, slope) - 1.0) / (pow(base, maxValue) - 1.0)) * maxValue : slope;

    highp float accent = cos(scaledSlope);
    highp vec4 accent_color = (1.0 - accent) * u_accent * clamp(intensity * 2.0, 0.0, 1.0);
    highp float shade = abs(mod((aspect + azimuth) / PI + 0.5, 2.0) - 1.0);
    highp vec4 shade_color = mix(u_shadow, u_highlight, shade) * sin(scaledSlope) * clamp(intensity * 2.0, 0.0, 1.0);
    fragColor = accent_color * (1.0 - shade_color.a) + shade_color;
#endif
}
