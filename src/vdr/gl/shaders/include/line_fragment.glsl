// What every line fragment stage reads of the extrusion, and its anti-aliased edge.
in highp vec2 v_normal;
in highp vec2 v_width2;
in highp float v_gamma_scale;

// Coverage of the fragment between the line's inset and outset, blurred by blur pixels.
highp float line_alpha(const highp float blur) {
    // Distance from the centre line, in pixels.
    highp float dist = length(v_normal) * v_width2.x;
    highp float blur2 = (blur + 1.0 / DEVICE_PIXEL_RATIO) * v_gamma_scale;
    return clamp(min(dist - (v_width2.y - blur2), v_width2.x - dist) / blur2, 0.0, 1.0);
}
