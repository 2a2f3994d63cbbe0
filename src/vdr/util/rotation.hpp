#pragma once

namespace vdr::style {

// An angle in degrees. Values made by the style converter lie in [0, 360).
class Rotation {
public:
    Rotation() = default;
    constexpr explicit Rotation(double angle) : angle_(angle) {}

    constexpr double getAngle() const { return angle_; }

    friend bool operator==(const Rotation&, const Rotation&) = default;

private:
    double angle_ = 0;
};

}  // namespace vdr::style
