// The distance-field glyph or icon of the SDF and text-and-icon fragment stages; declared after the symbol
// blocks and the sampler u_texture. The text or icon values of SymbolEvaluatedPropsUBO stand in for the
// properties that come as uniforms.
#ifndef HAS_UNIFORM_u_fill_color
in highp vec4 v_fill_color;
#endif
#ifndef HAS_UNIFORM_u_halo_color
in highp vec4 v_halo_color;
#endif
#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif
#ifndef HAS_UNIFORM_u_halo_width
in lowp float v_halo_width;
#endif
#ifndef HAS_UNIFORM_u_halo_blur
in lowp float v_halo_blur;
#endif

// Pixels of the distance field per pixel of the glyph at 24 px.
const highp float SDF_PX = 8.0;

lowp float symbol_opacity() {
#ifdef HAS_UNIFORM_u_opacity
    return u_is_text ? u_text_opacity : u_icon_opacity;
#else
    return v_opacity;
#endif
}

// The fill (or, in the halo pass, the halo) colour with the coverage the distance field at tex gives.
highp vec4 sdf_symbol_color(const highp vec2 tex, const highp float gamma_scale, const highp float fontScale,
                            const highp float fade_opacity) {
#ifdef HAS_UNIFORM_u_fill_color
    highp vec4 fill_color = u_is_text ? u_text_fill_color : u_icon_fill_color;
#else
    highp vec4 fill_color = v_fill_color;
#endif
#ifdef HAS_UNIFORM_u_halo_color
    highp vec4 halo_color = u_is_text ? u_text_halo_color : u_icon_halo_color;
#else
    highp vec4 halo_color = v_halo_color;
#endif
#ifdef HAS_UNIFORM_u_halo_width
    lowp float halo_width = u_is_text ? u_text_halo_width : u_icon_halo_width;
#else
    lowp float halo_width = v_halo_width;
#endif
#ifdef HAS_UNIFORM_u_halo_blur
    lowp float halo_blur = u_is_text ? u_text_halo_blur : u_icon_halo_blur;
#else
    lowp float halo_blur = v_halo_blur;
#endif

    highp float edge_gamma = 0.105 / DEVICE_PIXEL_RATIO;
    highp vec4 color = fill_color;
    highp float gamma = edge_gamma / (fontScale * u_gamma_scale);
    highp float inner_edge = (256.0 - 64.0) / 256.0;
    if (u_is_halo) {
        color = halo_color;
        gamma = (halo_blur * 1.19 / SDF_PX + edge_gamma) / (fontScale * u_gamma_scale);
        inner_edge = inner_edge + gamma * gamma_scale;
    }

    highp float dist = texture(u_texture, tex).a;
    highp float gamma_scaled = gamma * gamma_scale;
    highp float alpha = smoothstep(inner_edge - gamma_scaled, inner_edge + gamma_scaled, dist);
    if (u_is_halo) {
        // The inside of the halo stays transparent.
        highp float halo_edge = (6.0 - halo_width / fontScale) / SDF_PX;
        alpha = min(smoothstep(halo_edge - gamma_scaled, halo_edge + gamma_scaled, dist), 1.0 - alpha);
    }
    return color * (alpha * symbol_opacity() * fade_opacity);
}
