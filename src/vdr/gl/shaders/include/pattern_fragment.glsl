// The two cross-faded patterns of the pattern atlas u_image, each a rectangle (top-left x, y, bottom-right x, y)
// in atlas pixels, repeated at the pattern positions pos_a and pos_b. Atlas coordinates: highp.
vec4 pattern_color(const highp vec4 pattern_a, const highp vec4 pattern_b, const highp vec2 texsize,
                   const highp vec2 pos_a, const highp vec2 pos_b, const highp float fade) {
    highp vec2 imagecoord_a = mod(pos_a, 1.0);
    highp vec2 atlas_pos_a = mix(pattern_a.xy / texsize, pattern_a.zw / texsize, imagecoord_a);
    vec4 color_a = texture(u_image, atlas_pos_a);

    highp vec2 imagecoord_b = mod(pos_b, 1.0);
    highp vec2 atlas_pos_b = mix(pattern_b.xy / texsize, pattern_b.zw / texsize, imagecoord_b);
    vec4 color_b = texture(u_image, atlas_pos_b);

    return mix(color_a, color_b, fade);
}
