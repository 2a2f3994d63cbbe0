layout (std140) uniform LocationIndicatorDrawableUBO {
    highp mat4 u_matrix;
    highp vec4 u_color;
};
