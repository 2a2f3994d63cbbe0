layout (location = 0) in vec2 a_pos;

#include "global_paint_params_ubo.glsl"

#include "heatmap_texture_props_ubo.glsl"

out highp vec2 v_pos;

void main() {
    gl_Position = u_matrix * vec4(a_pos * u_world_size, 0.0, 1.0);
    v_pos.x = a_pos.x;
    v_pos.y = 1.0 - a_pos.y;
}
