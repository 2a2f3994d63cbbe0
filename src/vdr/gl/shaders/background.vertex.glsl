layout (location = 0) in vec2 a_pos;

layout (std140) uniform BackgroundDrawableUBO {
    highp mat4 u_matrix;
};

void main() {
    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
}
