layout (std140) uniform CollisionDrawableUBO {
    highp mat4 u_matrix;
};
