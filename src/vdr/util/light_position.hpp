#pragma once

namespace vdr::style {

// The light's place in spherical form (radial distance, azimuthal and polar
// angles in degrees) and the Cartesian form derived from it on construction.
class LightPosition {
public:
    LightPosition() = default;
    LightPosition(float radial, float azimuthal, float polar);

    float radial = 0;
    float azimuthal = 0;
    float polar = 0;
    float x = 0;
    float y = 0;
    float z = 0;

    // The spherical triple decides; the Cartesian form follows from it.
    friend bool operator==(const LightPosition& a, const LightPosition& b) {
        return a.radial == b.radial && a.azimuthal == b.azimuthal && a.polar == b.polar;
    }
};

}  // namespace vdr::style
