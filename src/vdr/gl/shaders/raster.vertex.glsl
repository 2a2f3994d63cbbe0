layout (location = 0) in vec2 a_pos;
layout (location = 1) in vec2 a_texture_pos;

layout (std140) uniform RasterDrawableUBO {
    highp mat4 u_matrix;
};

#include "raster_evaluated_props_ubo.glsl"

out highp vec2 v_pos0;
out highp vec2 v_pos1;

void main() {
    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
    // The image may carry a buffer around the tile.
    v_pos0 = (((a_texture_pos / 8192.0) - 0.5) / u_buffer_scale) + 0.5;
    v_pos1 = (v_pos0 * u_scale_parent) + u_tl_parent;
}
