layout (std140) uniform LineSDFTilePropsUBO {
    highp float u_sdfgamma;
    highp float u_mix;
    lowp float tileprops_pad1;
    lowp float tileprops_pad2;
};

#include "line_evaluated_props_ubo.glsl"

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

#include "line_fragment.glsl"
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

    highp float alpha = line_alpha(blur);

    // Two dash patterns, cross-faded.
    highp float sdfdist_a = texture(u_image, v_tex_a).a;
    highp float sdfdist_b = texture(u_image, v_tex_b).a;
    highp float sdfdist = mix(sdfdist_a, sdfdist_b, u_mix);
    alpha *= smoothstep(0.5 - u_sdfgamma / floorwidth, 0.5 + u_sdfgamma / floorwidth, sdfdist);
    fragColor = color * (alpha * opacity);
#endif
}
