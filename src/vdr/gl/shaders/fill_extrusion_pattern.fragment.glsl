layout (std140) uniform FillExtrusionTilePropsUBO {
    highp vec4 u_pattern_from;
    highp vec4 u_pattern_to;
    highp vec2 u_texsize;
    lowp float tileprops_pad1;
    lowp float tileprops_pad2;
};

layout (std140) uniform FillExtrusionPropsUBO {
    highp vec4 u_color;
    highp vec3 u_lightcolor;
    lowp float props_pad1;
    highp vec3 u_lightpos;
    highp float u_base;
    highp float u_height;
    highp float u_lightintensity;
    highp float u_vertical_gradient;
    highp float u_opacity;
    highp float u_fade;
    highp float u_from_scale;
    highp float u_to_scale;
    lowp float props_pad2;
};

uniform sampler2D u_image;

#ifndef HAS_UNIFORM_u_pattern_from
in highp vec4 v_pattern_from;
#endif
#ifndef HAS_UNIFORM_u_pattern_to
in highp vec4 v_pattern_to;
#endif

in highp vec2 v_pos_a;
in highp vec2 v_pos_b;
in highp vec4 v_lighting;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
#ifdef HAS_UNIFORM_u_pattern_from
    highp vec4 pattern_from = u_pattern_from;
#else
    highp vec4 pattern_from = v_pattern_from;
#endif
#ifdef HAS_UNIFORM_u_pattern_to
    highp vec4 pattern_to = u_pattern_to;
#else
    highp vec4 pattern_to = v_pattern_to;
#endif

    highp vec2 imagecoord_a = mod(v_pos_a, 1.0);
    highp vec2 pos_a = mix(pattern_from.xy / u_texsize, pattern_from.zw / u_texsize, imagecoord_a);
    vec4 color_a = texture(u_image, pos_a);

    highp vec2 imagecoord_b = mod(v_pos_b, 1.0);
    highp vec2 pos_b = mix(pattern_to.xy / u_texsize, pattern_to.zw / u_texsize, imagecoord_b);
    vec4 color_b = texture(u_image, pos_b);

    fragColor = mix(color_a, color_b, u_fade) * v_lighting;
#endif
}
