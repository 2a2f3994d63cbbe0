layout (std140) uniform LocationIndicatorDrawableUBO {
    highp mat4 u_matrix;
    highp vec4 u_color;
};

uniform sampler2D u_image;

in highp vec2 frag_uv;

void main() {
    fragColor = texture(u_image, frag_uv);
}
