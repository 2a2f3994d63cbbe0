#include "custom_geometry_drawable_ubo.glsl"

uniform sampler2D u_image;

in highp vec2 frag_uv;

void main() {
    fragColor = texture(u_image, frag_uv) * u_color;
}
