layout (std140) uniform LineEvaluatedPropsUBO {
    highp vec4 u_color;
    lowp float u_blur;
    lowp float u_opacity;
    mediump float u_gapwidth;
    lowp float u_offset;
    mediump float u_width;
    lowp float u_floorwidth;
    lowp float props_pad1;
    lowp float props_pad2;
};

uniform sampler2D u_image;

#ifndef HAS_UNIFORM_u_blur
in lowp float v_blur;
#endif
#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif

in highp vec2 v_normal;
in highp vec2 v_width2;
in highp float v_gamma_scale;
in highp float v_lineprogress;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
#ifdef HAS_UNIFORM_u_blur
    lowp float blur = u_blur;
#else
    lowp float blur = v_blur;
#endif
#ifdef HAS_UNIFORM_u_opacity
    lowp float opacity = u_opacity;
#else
    lowp float opacity = v_opacity;
#endif

    // Distance from the centre line and the anti-aliased edge, in pixels.
    highp float dist = length(v_normal) * v_width2.x;
    highp float blur2 = (blur + 1.0 / DEVICE_PIXEL_RATIO) * v_gamma_scale;
    highp float alpha = clamp(min(dist - (v_width2.y - blur2), v_width2.x - dist) / blur2, 0.0, 1.0);

    // The gradient ramp along the line.
    vec4 color = texture(u_image, vec2(v_lineprogress, 0.5));
    fragColor = color * (alpha * opacity);
#endif
}
