#include "location_indicator_drawable_ubo.glsl"

void main() {
    fragColor = u_color;
}
