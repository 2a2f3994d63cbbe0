layout (std140) uniform CustomGeometryDrawableUBO {
    highp mat4 u_matrix;
    highp vec4 u_color;
};
