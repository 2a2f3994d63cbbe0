layout (location = 0) in vec2 a_pos;
#ifndef HAS_UNIFORM_u_color
layout (location = 1) in highp vec4 a_color;
out highp vec4 v_color;
#endif
#ifndef HAS_UNIFORM_u_opacity
layout (location = 2) in lowp vec2 a_opacity;
out lowp float v_opacity;
#endif

layout (std140) uniform FillDrawableUBO {
    highp mat4 u_matrix;
    highp float u_color_t;
    highp float u_opacity_t;
    lowp float drawable_pad1;
    lowp float drawable_pad2;
};

#include "fill_evaluated_props_ubo.glsl"

void main() {
#ifndef HAS_UNIFORM_u_color
    v_color = unpack_mix_color(a_color, u_color_t);
#endif
#ifndef HAS_UNIFORM_u_opacity
    v_opacity = unpack_mix_vec2(a_opacity, u_opacity_t);
#endif
    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
}
