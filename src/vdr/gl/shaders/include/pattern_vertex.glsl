// The position in each of the two cross-faded patterns of a vertex at tile position pos; declared after
// GlobalPaintParamsUBO, the drawable block (pixel coordinate, tile ratio) and the block with the two scales.
// A pattern is a rectangle (top-left x, y, bottom-right x, y) in atlas pixels, drawn at 1 / u_pixel_ratio.
highp vec2 pattern_pos(const highp vec4 pattern, const highp float scale, const vec2 pos) {
    highp vec2 display_size = (pattern.zw - pattern.xy) / u_pixel_ratio;
    return get_pattern_pos(u_pixel_coord_upper, u_pixel_coord_lower, scale * display_size, u_tile_ratio, pos);
}
