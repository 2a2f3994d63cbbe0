in lowp float v_placed;
in lowp float v_notUsed;

void main() {
    // Red: the label collided and is hidden.
    vec4 color = vec4(1.0, 0.0, 0.0, 1.0) * 0.5;
    // Blue: the label is placed.
    if (v_placed > 0.5) {
        color = vec4(0.0, 0.0, 1.0, 0.5) * 0.5;
    }
    if (v_notUsed > 0.5) {
        color *= 0.1;
    }
    fragColor = color;
}
