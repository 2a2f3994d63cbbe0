layout (location = 0) in vec2 a_pos;
layout (location = 1) in vec2 a_uv;

#include "location_indicator_drawable_ubo.glsl"

out highp vec2 frag_uv;

void main() {
    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
    frag_uv = a_uv;
}
