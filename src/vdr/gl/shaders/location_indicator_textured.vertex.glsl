layout (location = 0) in vec2 a_pos;
layout (location = 1) in vec2 a_uv;

layout (std140) uniform LocationIndicatorDrawableUBO {
    highp mat4 u_matrix;
    highp vec4 u_color;
};

out highp vec2 frag_uv;

void main() {
    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
    frag_uv = a_uv;
}
