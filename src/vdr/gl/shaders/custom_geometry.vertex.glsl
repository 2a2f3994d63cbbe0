layout (location = 0) in vec3 a_pos;
layout (location = 1) in vec2 a_uv;

#include "custom_geometry_drawable_ubo.glsl"

out highp vec2 frag_uv;

void main() {
    gl_Position = u_matrix * vec4(a_pos, 1.0);
    frag_uv = a_uv;
}
