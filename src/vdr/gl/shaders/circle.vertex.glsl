layout (location = 0) in vec2 a_pos;
#ifndef HAS_UNIFORM_u_color
layout (location = 1) in highp vec4 a_color;
out highp vec4 v_color;
#endif
#ifndef HAS_UNIFORM_u_radius
layout (location = 2) in mediump vec2 a_radius;
out mediump float v_radius;
#endif
#ifndef HAS_UNIFORM_u_blur
layout (location = 3) in lowp vec2 a_blur;
out lowp float v_blur;
#endif
#ifndef HAS_UNIFORM_u_opacity
layout (location = 4) in lowp vec2 a_opacity;
out lowp float v_opacity;
#endif
#ifndef HAS_UNIFORM_u_stroke_color
layout (location = 5) in highp vec4 a_stroke_color;
out highp vec4 v_stroke_color;
#endif
#ifndef HAS_UNIFORM_u_stroke_width
layout (location = 6) in mediump vec2 a_stroke_width;
out mediump float v_stroke_width;
#endif
#ifndef HAS_UNIFORM_u_stroke_opacity
layout (location = 7) in lowp vec2 a_stroke_opacity;
out lowp float v_stroke_opacity;
#endif

#include "global_paint_params_ubo.glsl"

layout (std140) uniform CircleDrawableUBO {
    highp mat4 u_matrix;
    highp vec2 u_extrude_scale;
    lowp float u_color_t;
    lowp float u_radius_t;
    lowp float u_blur_t;
    lowp float u_opacity_t;
    lowp float u_stroke_color_t;
    lowp float u_stroke_width_t;
    lowp float u_stroke_opacity_t;
    lowp float drawable_pad1;
    lowp float drawable_pad2;
    lowp float drawable_pad3;
};

#include "circle_evaluated_props_ubo.glsl"

out highp vec3 v_data;

void main() {
#ifndef HAS_UNIFORM_u_color
    v_color = unpack_mix_color(a_color, u_color_t);
#endif
#ifndef HAS_UNIFORM_u_radius
    mediump float radius = unpack_mix_vec2(a_radius, u_radius_t);
    v_radius = radius;
#else
    mediump float radius = u_radius;
#endif
#ifndef HAS_UNIFORM_u_blur
    v_blur = unpack_mix_vec2(a_blur, u_blur_t);
#endif
#ifndef HAS_UNIFORM_u_opacity
    v_opacity = unpack_mix_vec2(a_opacity, u_opacity_t);
#endif
#ifndef HAS_UNIFORM_u_stroke_color
    v_stroke_color = unpack_mix_color(a_stroke_color, u_stroke_color_t);
#endif
#ifndef HAS_UNIFORM_u_stroke_width
    mediump float stroke_width = unpack_mix_vec2(a_stroke_width, u_stroke_width_t);
    v_stroke_width = stroke_width;
#else
    mediump float stroke_width = u_stroke_width;
#endif
#ifndef HAS_UNIFORM_u_stroke_opacity
    v_stroke_opacity = unpack_mix_vec2(a_stroke_opacity, u_stroke_opacity_t);
#endif

    // Each vertex carries its circle centre and, in the low bits, its corner.
    vec2 extrude = vec2(mod(a_pos, 2.0) * 2.0 - 1.0);
    vec2 circle_center = floor(a_pos * 0.5);
    vec2 scaled_extrude = extrude * (radius + stroke_width) * u_extrude_scale;
    if (u_pitch_with_map) {
        vec2 corner_position = circle_center;
        if (u_scale_with_map) {
            corner_position += scaled_extrude;
        } else {
            vec4 projected_center = u_matrix * vec4(circle_center, 0.0, 1.0);
            corner_position += scaled_extrude * (projected_center.w / u_camera_to_center_distance);
        }
        gl_Position = u_matrix * vec4(corner_position, 0.0, 1.0);
    } else {
        gl_Position = u_matrix * vec4(circle_center, 0.0, 1.0);
        if (u_scale_with_map) {
            gl_Position.xy += scaled_extrude * u_camera_to_center_distance;
        } else {
            gl_Position.xy += scaled_extrude * gl_Position.w;
        }
    }

    float antialiasblur = 1.0 / DEVICE_PIXEL_RATIO / (radius + stroke_width);
    v_data = vec3(extrude.x, extrude.y, antialiasblur);
}
