#include "global_paint_params_ubo.glsl"

#include "collision_tile_props_ubo.glsl"

in lowp float v_placed;
in lowp float v_notUsed;
in highp float v_radius;
in highp vec2 v_extrude;
in highp vec2 v_extrude_scale;

void main() {
    vec4 color = vec4(1.0, 0.0, 0.0, 1.0) * 0.5;
    if (v_placed > 0.5) {
        color = vec4(0.0, 0.0, 1.0, 0.5) * 0.5;
    }
    if (v_notUsed > 0.5) {
        color *= 0.2;
    }

    // Window-pixel distances: highp.
    highp float extrude_scale_length = length(v_extrude_scale);
    highp float extrude_length = length(v_extrude) * extrude_scale_length;
    highp float stroke_width = 15.0 * extrude_scale_length / u_overscale_factor;
    highp float radius = v_radius * extrude_scale_length;
    highp float distance_to_edge = abs(extrude_length - radius);
    highp float opacity_t = smoothstep(-stroke_width, 0.0, -distance_to_edge);
    fragColor = opacity_t * color;
}
