/*
 * Seeds two grids of squared distances from pixel coverage, outer towards the shape and inner
 * towards the background, and runs both through transform2d. That runs transform1d over the
 * columns and then the rows, which works because a squared distance is the sum of its horizontal
 * and vertical squares. The difference of the two grids is the signed distance, scaled into one
 * byte per pixel. All passes share one Scratch and one strip buffer, so they must run one after
 * another.
 */
#include <vdr/text/signed_distance_field.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vdr {

namespace {

// Large but finite on purpose: subtracting two real infinities in transform1d would give NaN.
constexpr double INF = 1e20;

// Scratch arrays of the one-dimensional passes, sized once per call.
struct Scratch {
    // z has one entry more than there are samples, because n parabolas have n + 1 boundaries.
    explicit Scratch(std::size_t n) : f(n), d(n), z(n + 1), v(n) {}
    std::vector<double> f;
    std::vector<double> d;
    std::vector<double> z;
    std::vector<std::int16_t> v;
};

// Squared distance transform of f over n samples: the lower envelope of parabolas.
void transform1d(Scratch& s, std::size_t n) {
    if (n == 0) {
        return;
    }
    auto& f = s.f;
    auto& z = s.z;
    auto& v = s.v;
    v[0] = 0;
    z[0] = -INF;
    z[1] = INF;
    std::int32_t k = 0;
    for (std::int32_t q = 1; q < std::int32_t(n); ++q) {
        double sq;
        for (;;) {
            const std::int32_t r = v[k];
            // Where the parabolas rooted at r and q cross. With f = 0 at both r = 0 and q = 2 this
            // is (4 - 0) / 4 = 1, the midpoint.
            sq = ((f[q] + double(q) * q) - (f[r] + double(r) * r)) / (2.0 * q - 2.0 * r);
            // A crossing at or left of z[k] means parabola k is nowhere the lowest, so it is
            // dropped and q is tried against the one before.
            if (sq > z[k] || k == 0) {
                break;
            }
            --k;
        }
        // With k = 0, z[0] is -INF so the loop always stops there.
        ++k;
        v[k] = std::int16_t(q);
        z[k] = sq;
        z[k + 1] = INF;
    }
    k = 0;
    for (std::int32_t q = 0; q < std::int32_t(n); ++q) {
        // k only moves forward as q grows, which keeps the pass linear; the INF after the last
        // parabola stops it.
        while (z[k + 1] < q) {
            ++k;
        }
        const double dq = double(q) - v[k];
        s.d[q] = dq * dq + f[v[k]];
    }
}

// Columns are gathered in strips of this many, so that large images are read row by row.
constexpr std::size_t columnStrip = 16;

void transform2d(std::vector<double>& grid, std::size_t width, std::size_t height, Scratch& s,
                 std::vector<double>& strip) {
    for (std::size_t x0 = 0; x0 < width; x0 += columnStrip) {
        const std::size_t n = std::min(columnStrip, width - x0);
        for (std::size_t y = 0; y < height; ++y) {
            const double* row = grid.data() + y * width + x0;
            for (std::size_t j = 0; j < n; ++j) {
                strip[j * height + y] = row[j];
            }
        }
        for (std::size_t j = 0; j < n; ++j) {
            double* column = strip.data() + j * height;
            std::copy_n(column, height, s.f.begin());
            transform1d(s, height);
            std::copy_n(s.d.begin(), height, column);
        }
        for (std::size_t y = 0; y < height; ++y) {
            double* row = grid.data() + y * width + x0;
            for (std::size_t j = 0; j < n; ++j) {
                row[j] = strip[j * height + y];
            }
        }
    }
    for (std::size_t y = 0; y < height; ++y) {
        std::copy_n(grid.begin() + std::ptrdiff_t(y * width), width, s.f.begin());
        transform1d(s, width);
        for (std::size_t x = 0; x < width; ++x) {
            // The root waits until the row pass, since that pass needs squared column distances as
            // its input.
            grid[y * width + x] = std::sqrt(s.d[x]);
        }
    }
}

}  // namespace

AlphaImage makeSignedDistanceField(const AlphaImage& input, double radius, double cutoff) {
    AlphaImage output;
    output.width = input.width;
    output.height = input.height;
    const std::size_t width = input.width;
    const std::size_t height = input.height;
    const std::size_t size = width * height;
    // Scratch::v stores sample positions as 16-bit integers, so longer sides would not fit.
    if (width > 32767 || height > 32767) {
        throw std::length_error("distance field larger than 32767 pixels");
    }
    output.data.assign(size, 0);
    if (size == 0) {
        return output;
    }

    std::vector<double> outer(size);
    std::vector<double> inner(size);
    for (std::size_t i = 0; i < size; ++i) {
        const double a = input.data[i] / 255.0;
        if (a == 1.0) {
            outer[i] = 0;
            inner[i] = INF;
        } else if (a == 0.0) {
            outer[i] = INF;
            inner[i] = 0;
        } else {
            // The edge is taken at half coverage: a = 0.75 gives outer 0 and inner 0.25 squared, a
            // quarter pixel inside.
            const double o = std::max(0.0, 0.5 - a);
            const double n = std::max(0.0, a - 0.5);
            outer[i] = o * o;
            inner[i] = n * n;
        }
    }

    Scratch scratch(std::max(width, height));
    std::vector<double> strip(std::min(columnStrip, width) * height);
    transform2d(outer, width, height, scratch, strip);
    transform2d(inner, width, height, scratch, strip);

    for (std::size_t i = 0; i < size; ++i) {
        const double dist = outer[i] - inner[i];
        // With radius 8 and cutoff 0.25, distance 0 gives 191, 6 pixels outside gives 0 and 2
        // pixels inside gives 255. Values beyond that are clamped before the cast, which is
        // undefined for a double out of byte range.
        const double value = std::round(255.0 - 255.0 * (dist / radius + cutoff));
        output.data[i] = std::uint8_t(std::clamp(value, 0.0, 255.0));
    }
    return output;
}

}  // namespace vdr
