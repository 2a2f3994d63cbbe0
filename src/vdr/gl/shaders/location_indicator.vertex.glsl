layout (location = 0) in vec2 a_pos;

#include "location_indicator_drawable_ubo.glsl"

void main() {
    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
}
