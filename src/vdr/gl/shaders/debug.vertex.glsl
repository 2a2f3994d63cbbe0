layout (location = 0) in vec2 a_pos;

#include "debug_ubo.glsl"

out highp vec2 v_uv;

void main() {
    // The tile extent is 8192 units.
    v_uv = a_pos / 8192.0;
    gl_Position = u_matrix * vec4(a_pos * u_overlay_scale, 0.0, 1.0);
}
