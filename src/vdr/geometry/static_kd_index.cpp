/*
 * Orders points in place into a balanced KD tree that needs no node objects: the middle entry of a
 * range is the split, and the two halves around it are its subtrees. The build and the queries
 * compute the same middles and alternate the axes in the same way, starting with x, so the
 * positions alone describe the tree. Box and radius queries share one walk and differ only in
 * their tests.
 */
#include <vdr/geometry/static_kd_index.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

void StaticKDIndex::build() {
    // ids starts as the element numbers in order and then follows each move of its point, so
    // visitors get the original numbers.
    ids.resize(points.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = std::uint32_t(i);
    // With no points, size() - 1 would wrap around to a huge index.
    if (!points.empty())
        sortKD(0, points.size() - 1, 0);
}

// Both arrays must be swapped together, as entry i of one describes entry i of the other.
void StaticKDIndex::swapItems(std::size_t i, std::size_t j) {
    std::swap(ids[i], ids[j]);
    std::swap(points[i], points[j]);
}

// Splits around the median, recurses into the left half and loops on the right. Ranges of up to
// nodeSize + 1 entries stay unsorted: 130 points with nodeSize 64 split at 64 into 0..63 and
// 65..129, both leaves.
void StaticKDIndex::sortKD(std::size_t left, std::size_t right, int axis) {
    while (right - left > nodeSize) {
        const std::size_t m = (left + right) / 2;
        select(m, left, right, axis);
        axis = 1 - axis;
        // In a range of two the middle is the left end, so there is no left half, and m - 1 would
        // wrap at zero.
        if (m > left)
            sortKD(left, m - 1, axis);
        left = m + 1;
        if (left > right)
            return;
    }
}

// Floyd-Rivest selection: entry k ends up where a full sort on the axis would put it.
void StaticKDIndex::select(std::size_t k, std::size_t left_, std::size_t right_, int axis) {
    // Signed, because right can become -1 when k is 0.
    std::ptrdiff_t left = std::ptrdiff_t(left_);
    std::ptrdiff_t right = std::ptrdiff_t(right_);
    const std::ptrdiff_t kk = std::ptrdiff_t(k);
    while (right > left) {
        // In a long range, a recursive selection on a small part around k first puts a value near
        // the wanted one at k, so the partition below cuts off more.
        if (right - left > 600) {
            const double n = double(right - left + 1);
            const double m = double(kk - left + 1);
            const double z = std::log(n);
            const double s = 0.5 * std::exp(2.0 * z / 3.0);
            const double sd = 0.5 * std::sqrt(z * s * (1.0 - s / n)) * (2.0 * m < n ? -1.0 : 1.0);
            const std::ptrdiff_t newLeft = std::max(left, std::ptrdiff_t(double(kk) - m * s / n + sd));
            const std::ptrdiff_t newRight = std::min(right, std::ptrdiff_t(double(kk) - m * s / n + sd + s));
            select(k, std::size_t(newLeft), std::size_t(newRight), axis);
        }
        const double t = coordinate(k, axis);
        std::ptrdiff_t i = left;
        std::ptrdiff_t j = right;
        swapItems(std::size_t(left), k);
        // Together with the first swap of the loop, this leaves a value of at most t at the left
        // end and one of at least t at the right, which stops the two scans inside the range.
        if (coordinate(std::size_t(right), axis) > t)
            swapItems(std::size_t(left), std::size_t(right));
        while (i < j) {
            swapItems(std::size_t(i), std::size_t(j));
            ++i;
            --j;
            while (coordinate(std::size_t(i), axis) < t)
                ++i;
            while (coordinate(std::size_t(j), axis) > t)
                --j;
        }
        // The pivot waits at one of the ends; this moves it to j, its final place.
        if (coordinate(std::size_t(left), axis) == t) {
            swapItems(std::size_t(left), std::size_t(j));
        } else {
            ++j;
            swapItems(std::size_t(j), std::size_t(right));
        }
        // When j equals k both bounds move past each other and the loop ends; otherwise only the
        // side that holds k remains.
        if (j <= kk)
            left = j + 1;
        if (kk <= j)
            right = j - 1;
    }
}

// One walk for both queries: inside(i) tests an entry, searchLeft and
// searchRight(c, axis) test the split coordinate of the middle entry.
template <typename Inside, typename Left, typename Right>
void StaticKDIndex::walk(std::size_t left, std::size_t right, int axis, const Inside& inside, const Left& searchLeft,
                         const Right& searchRight, const Visitor& visitor) const {
    // Must match the stopping rule of sortKD, since entries within a leaf have no order to search
    // by.
    if (right - left <= nodeSize) {
        for (std::size_t i = left; i <= right; ++i)
            if (inside(i))
                visitor(ids[i]);
        return;
    }
    const std::size_t m = (left + right) / 2;
    if (inside(m))
        visitor(ids[m]);
    const double c = coordinate(m, axis);
    // Entries equal to the split can lie on either side of it, which is why the callers' side
    // tests include equality.
    if (searchLeft(c, axis) && m > left)
        walk(left, m - 1, 1 - axis, inside, searchLeft, searchRight, visitor);
    if (searchRight(c, axis))
        walk(m + 1, right, 1 - axis, inside, searchLeft, searchRight, visitor);
}

void StaticKDIndex::range(double minX, double minY, double maxX, double maxY, const Visitor& visitor) const {
    if (ids.empty())
        return;
    walk(
        0, ids.size() - 1, 0,
        [&](std::size_t i) {
            const auto [x, y] = points[i];
            return x >= minX && x <= maxX && y >= minY && y <= maxY;
        },
        [&](double c, int axis) { return (axis == 0 ? minX : minY) <= c; },
        [&](double c, int axis) { return (axis == 0 ? maxX : maxY) >= c; }, visitor);
}

void StaticKDIndex::within(double qx, double qy, double r, const Visitor& visitor) const {
    if (ids.empty())
        return;
    const double r2 = r * r;
    walk(
        0, ids.size() - 1, 0,
        [&](std::size_t i) {
            // Entries are tested against the circle, while the split tests below use its bounding
            // square. The square can open a half in vain but never skips a match.
            const double dx = points[i].first - qx;
            const double dy = points[i].second - qy;
            return dx * dx + dy * dy <= r2;
        },
        [&](double c, int axis) { return (axis == 0 ? qx : qy) - r <= c; },
        [&](double c, int axis) { return (axis == 0 ? qx : qy) + r >= c; }, visitor);
}

}  // namespace vdr
