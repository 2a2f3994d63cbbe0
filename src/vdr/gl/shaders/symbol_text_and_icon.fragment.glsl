#include "symbol_tile_props_ubo.glsl"

#include "symbol_evaluated_props_ubo.glsl"

uniform sampler2D u_texture;
uniform sampler2D u_texture_icon;

#include "symbol_sdf_fragment.glsl"

in highp vec4 v_data0;
in highp vec4 v_data1;

const highp float ICON = 0.0;
const highp float SDF = 1.0;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
    highp float gamma_scale = v_data1.x;
    highp float size = v_data1.y;
    highp float fade_opacity = v_data1.z;
    if (v_data1.w < 0.5 * (ICON + SDF)) {
        fragColor = texture(u_texture_icon, v_data0.zw) * (symbol_opacity() * fade_opacity);
        return;
    }
    fragColor = sdf_symbol_color(v_data0.xy, gamma_scale, size / 24.0, fade_opacity);
#endif
}
