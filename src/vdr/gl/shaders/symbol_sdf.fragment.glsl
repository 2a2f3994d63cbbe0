#include "symbol_tile_props_ubo.glsl"

#include "symbol_evaluated_props_ubo.glsl"

uniform sampler2D u_texture;

#include "symbol_sdf_fragment.glsl"

in highp vec2 v_data0;
in highp vec3 v_data1;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
    highp float gamma_scale = v_data1.x;
    highp float size = v_data1.y;
    highp float fade_opacity = v_data1.z;
    fragColor = sdf_symbol_color(v_data0.xy, gamma_scale, u_is_text ? size / 24.0 : size, fade_opacity);
#endif
}
