#include "symbol_tile_props_ubo.glsl"

#include "symbol_evaluated_props_ubo.glsl"

uniform sampler2D u_texture;

#ifndef HAS_UNIFORM_u_opacity
in lowp float v_opacity;
#endif

in highp vec2 v_tex;
in highp float v_fade_opacity;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
#ifdef HAS_UNIFORM_u_opacity
    lowp float opacity = u_is_text ? u_text_opacity : u_icon_opacity;
#else
    lowp float opacity = v_opacity;
#endif

    fragColor = texture(u_texture, v_tex) * (opacity * v_fade_opacity);
#endif
}
