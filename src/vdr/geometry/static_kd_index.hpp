#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vdr {

// An implicit two-dimensional KD tree over points, sorted once at construction.
// Visitors receive the element numbers (positions in the indexed list).
class StaticKDIndex {
public:
    using Visitor = std::function<void(std::uint32_t)>;

    StaticKDIndex() = default;
    template <typename Elements>
    StaticKDIndex(const Elements& elements, std::uint8_t nodeSize_) : nodeSize(nodeSize_) {
        points.reserve(elements.size());
        for (const auto& e : elements)
            points.emplace_back(e.x, e.y);
        build();
    }

    // Entries with minX <= x <= maxX and minY <= y <= maxY.
    void range(double minX, double minY, double maxX, double maxY, const Visitor& visitor) const;
    // Entries within distance r of (qx, qy), inclusive.
    void within(double qx, double qy, double r, const Visitor& visitor) const;

    std::size_t size() const { return ids.size(); }

private:
    void build();
    void sortKD(std::size_t left, std::size_t right, int axis);
    void select(std::size_t k, std::size_t left, std::size_t right, int axis);
    void swapItems(std::size_t i, std::size_t j);
    double coordinate(std::size_t i, int axis) const { return axis == 0 ? points[i].first : points[i].second; }
    template <typename Inside, typename Left, typename Right>
    void walk(std::size_t left, std::size_t right, int axis, const Inside& inside, const Left& searchLeft,
              const Right& searchRight, const Visitor& visitor) const;

    std::uint8_t nodeSize = 64;
    std::vector<std::uint32_t> ids;
    std::vector<std::pair<double, double>> points;
};

}  // namespace vdr
