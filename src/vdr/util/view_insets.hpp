#pragma once

namespace vdr {

// Margins that shift the camera's focal point, in pixels.
class ViewInsets {
public:
    // Throws std::domain_error for the first NaN, in the order top, left, bottom, right.
    ViewInsets(double top = 0, double left = 0, double bottom = 0, double right = 0);

    double top() const { return top_; }
    double left() const { return left_; }
    double bottom() const { return bottom_; }
    double right() const { return right_; }

    friend bool operator==(const ViewInsets&, const ViewInsets&) = default;

private:
    double top_;
    double left_;
    double bottom_;
    double right_;
};

}  // namespace vdr
