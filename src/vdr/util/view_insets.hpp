#pragma once

#include <vdr/util/screen_point.hpp>

#include <cstdint>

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

    // The camera's focal point in a viewport of that size (top-left origin).
    ScreenPoint getCenter(std::uint16_t width, std::uint16_t height) const {
        return {left_ + (width - left_ - right_) / 2, top_ + (height - top_ - bottom_) / 2};
    }

    friend bool operator==(const ViewInsets&, const ViewInsets&) = default;

private:
    double top_;
    double left_;
    double bottom_;
    double right_;
};

}  // namespace vdr
