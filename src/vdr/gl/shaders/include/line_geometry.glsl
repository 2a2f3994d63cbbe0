// The extrusion every line vertex stage shares; declared after GlobalPaintParamsUBO and the drawable block.

// One extruded vertex of the line bucket's geometry: a_pos_normal holds twice the tile position plus the
// round-cap bit (x) and the normal's direction bit (y); a_data the extrusion normal as bytes offset by 128,
// then the direction and the distance along the line.
struct LineVertex {
    vec4 position;
    vec2 normal;
    // (outset, inset) of the anti-aliased edges, in pixels.
    vec2 width2;
    float gamma_scale;
    float linesofar;
};

LineVertex extrude_line(const vec2 a_pos_normal, const vec4 a_data, const float gapwidth, const float width,
                        const float offset) {
    // Extrusion normals are stored scaled to length 63 in a byte.
    const float scale = 0.015873016;
    float antialiasing = 1.0 / DEVICE_PIXEL_RATIO / 2.0;

    vec2 a_extrude = a_data.xy - 128.0;
    // -1, 0 or 1: round end points.
    float a_direction = mod(a_data.z, 4.0) - 1.0;

    LineVertex line;
    line.linesofar = (floor(a_data.z / 4.0) + a_data.w * 64.0) * 2.0;

    vec2 pos = floor(a_pos_normal * 0.5);
    vec2 normal = a_pos_normal - 2.0 * pos;
    normal.y = normal.y * 2.0 - 1.0;
    line.normal = normal;

    float halfgapwidth = gapwidth / 2.0;
    float halfwidth = width / 2.0;
    float lineoffset = -1.0 * offset;

    float inset = halfgapwidth + (halfgapwidth > 0.0 ? antialiasing : 0.0);
    float outset =
        halfgapwidth + halfwidth * (halfgapwidth > 0.0 ? 2.0 : 1.0) + (halfwidth == 0.0 ? 0.0 : antialiasing);

    vec2 dist = outset * a_extrude * scale;

    // Offset lines at round ends turn with the end's direction.
    float u = 0.5 * a_direction;
    float t = 1.0 - abs(u);
    vec2 offset2 = lineoffset * a_extrude * scale * normal.y * mat2(t, -u, u, t);

    vec4 projected_extrude = u_matrix * vec4(dist / u_ratio, 0.0, 0.0);
    line.position = u_matrix * vec4(pos + offset2 / u_ratio, 0.0, 1.0) + projected_extrude;

    // How much perspective stretches the extrusion.
    float extrude_length_without_perspective = length(dist);
    float extrude_length_with_perspective = length(projected_extrude.xy / line.position.w * u_units_to_pixels);
    line.gamma_scale = extrude_length_without_perspective / extrude_length_with_perspective;

    line.width2 = vec2(outset, inset);
    return line;
}
