layout (std140) uniform FillOutlinePatternTilePropsUBO {
    highp vec4 u_pattern_from;
    highp vec4 u_pattern_to;
    highp vec2 u_texsize;
    lowp float tileprops_pad1;
    lowp float tileprops_pad2;
};

layout (std140) uniform FillEvaluatedPropsUBO {
    highp vec4 u_color;
    highp vec4 u_outline_color;
    highp float u_opacity;
    highp float u_fade;
    highp float u_from_scale;
    highp float u_to_scale;
};

uniform sampler2D u_image;

#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif
#ifndef HAS_UNIFORM_u_pattern_from
in highp vec4 v_pattern_from;
#endif
#ifndef HAS_UNIFORM_u_pattern_to
in highp vec4 v_pattern_to;
#endif

in highp vec2 v_pos_a;
in highp vec2 v_pos_b;
in highp vec2 v_pos;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
#ifdef HAS_UNIFORM_u_opacity
    lowp float opacity = u_opacity;
#else
    lowp float opacity = v_opacity;
#endif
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

    // Window coordinates: highp, as for the plain outline.
    highp float dist = length(v_pos - gl_FragCoord.xy);
    highp float alpha = 1.0 - smoothstep(0.0, 1.0, dist);
    fragColor = mix(color_a, color_b, u_fade) * alpha * opacity;
#endif
}
