// Lighting steps both extrusion vertex stages share; declared after FillExtrusionPropsUBO.

// Side faces darken towards the ground by the vertical gradient; t is 1 on the top edge, 0 at the base.
float vertical_gradient(const vec3 normal, const float t, const float base, const float height) {
    if (normal.y == 0.0) {
        return 1.0;
    }
    float floor_shade = mix(0.7, 0.98, 1.0 - u_lightintensity);
    float shade = clamp((t + base) * pow(height / 150.0, 0.5), floor_shade, 1.0);
    return (1.0 - u_vertical_gradient) + u_vertical_gradient * shade;
}
