/*
 * Turns two control points into polynomial coefficients once, so that easing an x means searching
 * for the t that produces it and evaluating y there.
 */
#pragma once

#include <cmath>

namespace vdr {

// A cubic Bézier easing curve from (0, 0) to (1, 1), in polynomial form.
struct CubicBezierEase {
    CubicBezierEase(double x1, double y1, double x2, double y2)
        : cx(3.0 * x1),
          bx(3.0 * (x2 - x1) - cx),
          ax(1.0 - cx - bx),
          cy(3.0 * y1),
          by(3.0 * (y2 - y1) - cy),
          ay(1.0 - cy - by) {}

    double sampleCurveX(double t) const { return ((ax * t + bx) * t + cx) * t; }
    double sampleCurveY(double t) const { return ((ay * t + by) * t + cy) * t; }
    double sampleCurveDerivativeX(double t) const { return (3.0 * ax * t + 2.0 * bx) * t + cx; }

    // The parameter t whose x(t) is x: Newton steps first, bisection after.
    double solveCurveX(double x, double epsilon) const {
        double t = x;
        for (int i = 0; i < 8; ++i) {
            const double error = sampleCurveX(t) - x;
            if (std::fabs(error) < epsilon)
                return t;
            const double derivative = sampleCurveDerivativeX(t);
            // On a nearly flat curve the division would throw t far away, so bisection takes over.
            if (std::fabs(derivative) < 1e-6)
                break;
            t -= error / derivative;
        }
        double lower = 0.0;
        double upper = 1.0;
        // Newton may have left t anywhere, so the search restarts from x, and an x outside 0 to 1
        // gets the nearer end.
        t = x;
        if (t < lower)
            return lower;
        if (t > upper)
            return upper;
        // Halving relies on x(t) not falling between 0 and 1, which holds when x1 and x2 lie in
        // that range.
        while (lower < upper) {
            const double value = sampleCurveX(t);
            if (std::fabs(value - x) < epsilon)
                return t;
            if (x > value) {
                lower = t;
            } else {
                upper = t;
            }
            t = (upper - lower) * 0.5 + lower;
        }
        return t;
    }

    // epsilon bounds the error in x, not in t or in the result.
    double solve(double x, double epsilon) const { return sampleCurveY(solveCurveX(x, epsilon)); }

    friend bool operator==(const CubicBezierEase&, const CubicBezierEase&) = default;

    // The constructor computes bx from cx and ax from both, likewise for y, so this order must
    // stay.
    double cx, bx, ax, cy, by, ay;
};

}  // namespace vdr
