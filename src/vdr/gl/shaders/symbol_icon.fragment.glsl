layout (std140) uniform SymbolTilePropsUBO {
    bool u_is_text;
    bool u_is_halo;
    highp float u_gamma_scale;
    lowp float tileprops_pad1;
};

layout (std140) uniform SymbolEvaluatedPropsUBO {
    highp vec4 u_text_fill_color;
    highp vec4 u_text_halo_color;
    highp float u_text_opacity;
    highp float u_text_halo_width;
    highp float u_text_halo_blur;
    lowp float props_pad1;
    highp vec4 u_icon_fill_color;
    highp vec4 u_icon_halo_color;
    highp float u_icon_opacity;
    highp float u_icon_halo_width;
    highp float u_icon_halo_blur;
    lowp float props_pad2;
};

uniform sampler2D u_texture;

#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif

in highp vec2 v_tex;
in highp float v_fade_opacity;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
#ifdef HAS_UNIFORM_u_opacity
    lowp float opacity = u_is_text ? u_text_opacity : u_icon_opacity;
#else
    lowp float opacity = v_opacity;
#endif

    fragColor = texture(u_texture, v_tex) * (opacity * v_fade_opacity);
#endif
}
