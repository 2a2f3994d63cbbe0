layout (std140) uniform LineSDFTilePropsUBO {
    highp float u_sdfgamma;
    highp float u_mix;
    lowp float tileprops_pad1;
    lowp float tileprops_pad2;
};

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

#ifndef HAS_UNIFORM_u_color
in highp vec4 v_color;
#endif
#ifndef HAS_UNIFORM_u_blur
in lowp float v_blur;
#endif
#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif
#ifndef HAS_UNIFORM_u_floorwidth
in lowp float v_floorwidth;
#endif

in highp vec2 v_normal;
in highp vec2 v_width2;
in highp float v_gamma_scale;
in highp vec2 v_tex_a;
in highp vec2 v_tex_b;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
#ifdef HAS_UNIFORM_u_color
    highp vec4 color = u_color;
#else
    highp vec4 color = v_color;
#endif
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
#ifdef HAS_UNIFORM_u_floorwidth
    lowp float floorwidth = u_floorwidth;
#else
    lowp float floorwidth = v_floorwidth;
#endif

    // Distance from the centre line and the anti-aliased edge, in pixels.
    highp float dist = length(v_normal) * v_width2.x;
    highp float blur2 = (blur + 1.0 / DEVICE_PIXEL_RATIO) * v_gamma_scale;
    highp float alpha = clamp(min(dist - (v_width2.y - blur2), v_width2.x - dist) / blur2, 0.0, 1.0);

    // Two dash patterns, cross-faded.
    highp float sdfdist_a = texture(u_image, v_tex_a).a;
    highp float sdfdist_b = texture(u_image, v_tex_b).a;
    highp float sdfdist = mix(sdfdist_a, sdfdist_b, u_mix);
    alpha *= smoothstep(0.5 - u_sdfgamma / floorwidth, 0.5 + u_sdfgamma / floorwidth, sdfdist);
    fragColor = color * (alpha * opacity);
#endif
}
