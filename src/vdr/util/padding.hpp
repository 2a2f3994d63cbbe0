/*
 * Holds four side widths and expands the CSS shorthand forms into them, so that later code can
 * read each side directly.
 */
#pragma once

#include <initializer_list>
#include <span>
#include <stdexcept>

namespace vdr {

// Four sides in CSS order: top, right, bottom, left.
struct Padding {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;

    Padding() = default;
    // Explicit, so a bare number is not silently taken as a padding.
    explicit Padding(float all) : top(all), right(all), bottom(all), left(all) {}
    Padding(float t, float r, float b, float l) : top(t), right(r), bottom(b), left(l) {}

    // One to four values as in CSS; callers check the count first.
    explicit Padding(std::span<const float> values) {
        switch (values.size()) {
            case 1:
                top = right = bottom = left = values[0];
                break;
            case 2:
                top = bottom = values[0];
                // Two values are vertical then horizontal: {10, 20} gives top and bottom 10, right
                // and left 20.
                right = left = values[1];
                break;
            case 3:
                top = values[0];
                // With three values, the middle one serves both right and left.
                right = left = values[1];
                bottom = values[2];
                break;
            case 4:
                top = values[0];
                right = values[1];
                bottom = values[2];
                left = values[3];
                break;
            default:
                // An empty span also ends here.
                throw std::invalid_argument("Padding must have between 1 and 4 elements");
        }
    }

    // Compares the sides exactly, without tolerance.
    friend bool operator==(const Padding&, const Padding&) = default;
};

}  // namespace vdr
