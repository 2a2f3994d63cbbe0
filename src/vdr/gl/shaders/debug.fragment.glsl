#include "debug_ubo.glsl"

uniform sampler2D u_overlay;

in highp vec2 v_uv;

void main() {
    vec4 overlay_color = texture(u_overlay, v_uv);
    fragColor = mix(u_color, overlay_color, overlay_color.a);
}
