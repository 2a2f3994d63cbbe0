#pragma once

#include <vdr/util/unordered_map.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vdr {

// A uniform grid of cells over the rectangle 0,0 .. width,height holding
// boxes and circles. Coordinates outside the rectangle land in the border
// cells. Filled on one thread, then read by any; queries take no lock.
template <typename T>
class CellGridIndex {
public:
    struct Box {
        float minX = 0, minY = 0, maxX = 0, maxY = 0;
    };
    struct Circle {
        float x = 0, y = 0, radius = 0;
    };
    // Returns true to end the query.
    using Visitor = std::function<bool(const T&, const Box&)>;

    CellGridIndex(float width_, float height_, std::uint32_t cellSize)
        : width(width_),
          height(height_),
          columns(static_cast<std::uint32_t>(std::ceil(width_ / static_cast<float>(cellSize)))),
          rows(static_cast<std::uint32_t>(std::ceil(height_ / static_cast<float>(cellSize)))),
          columnScale(double(columns) / width_),
          rowScale(double(rows) / height_),
          boxCells(std::size_t(columns) * rows),
          circleCells(std::size_t(columns) * rows) {}

    void insertBox(T element, const Box& box) {
        const auto number = static_cast<std::uint32_t>(boxEntries.size());
        insertNumber(boxCells, number, box);
        boxEntries.emplace_back(std::move(element), box);
    }

    void insertCircle(T element, const Circle& circle) {
        const auto number = static_cast<std::uint32_t>(circleEntries.size());
        insertNumber(circleCells, number, boundsOf(circle));
        circleEntries.emplace_back(std::move(element), circle);
    }

    // Empties the grid and keeps its room for the next fill.
    void clear() {
        boxEntries.clear();
        circleEntries.clear();
        links.clear();
        std::fill(boxCells.begin(), boxCells.end(), CellList{});
        std::fill(circleCells.begin(), circleCells.end(), CellList{});
    }

    // Trades room with a grid whose pass is over, whatever its extent: this
    // one gets the other's grown lists and both are left empty. A grid made
    // per pass then fills without the heap once earlier passes grew the room.
    void takeRoomOf(CellGridIndex& other) {
        boxEntries.swap(other.boxEntries);
        circleEntries.swap(other.circleEntries);
        links.swap(other.links);
        if (other.columns == columns && other.rows == rows) {
            boxCells.swap(other.boxCells);
            circleCells.swap(other.circleCells);
        }
        clear();
        other.clear();
    }

    void query(const Box& q, const Visitor& visitor) const {
        if (q.maxX < 0 || q.minX >= width || q.maxY < 0 || q.minY >= height) {
            return;
        }
        if (q.minX <= 0 && q.minY <= 0 && q.maxX >= width && q.maxY >= height) {
            for (const auto& entry : boxEntries) {
                if (visitor(entry.first, entry.second))
                    return;
            }
            for (const auto& entry : circleEntries) {
                if (visitor(entry.first, boundsOf(entry.second)))
                    return;
            }
            return;
        }
        vdr::unordered_set<std::uint32_t> seenBoxes;
        vdr::unordered_set<std::uint32_t> seenCircles;
        const std::uint32_t cx1 = column(q.minX), cx2 = column(q.maxX);
        const std::uint32_t cy1 = row(q.minY), cy2 = row(q.maxY);
        for (std::uint32_t cx = cx1; cx <= cx2; ++cx) {
            for (std::uint32_t cy = cy1; cy <= cy2; ++cy) {
                const std::size_t cell = std::size_t(columns) * cy + cx;
                for (std::uint32_t link = boxCells[cell].first; link != noLink; link = links[link].next) {
                    const std::uint32_t number = links[link].number;
                    if (!seenBoxes.insert(number).second)
                        continue;
                    const auto& [element, b] = boxEntries[number];
                    if (q.minX <= b.maxX && q.minY <= b.maxY && q.maxX >= b.minX && q.maxY >= b.minY) {
                        if (visitor(element, b))
                            return;
                    }
                }
                for (std::uint32_t link = circleCells[cell].first; link != noLink; link = links[link].next) {
                    const std::uint32_t number = links[link].number;
                    if (!seenCircles.insert(number).second)
                        continue;
                    const auto& [element, c] = circleEntries[number];
                    if (circleHitsBox(c, q)) {
                        if (visitor(element, boundsOf(c)))
                            return;
                    }
                }
            }
        }
    }

    // Whether any stored shape that the predicate accepts meets the query box;
    // touching edges count. Stops at the first such shape.
    template <typename Predicate>
    bool hitTest(const Box& q, const Predicate& accepts) const {
        return search(
            q, accepts, [&](const Box& b) { return boxesMeet(q, b); },
            [&](const Circle& c) { return circleHitsBox(c, q); });
    }

    // The same for a query circle; circles that only touch do not meet.
    template <typename Predicate>
    bool hitTest(const Circle& q, const Predicate& accepts) const {
        return search(
            boundsOf(q), accepts, [&](const Box& b) { return circleHitsBox(q, b); },
            [&](const Circle& c) {
                const float dx = c.x - q.x, dy = c.y - q.y, r = c.radius + q.radius;
                return r * r > dx * dx + dy * dy;
            });
    }

    std::vector<T> collect(const Box& q) const {
        std::vector<T> result;
        query(q, [&](const T& element, const Box&) {
            result.push_back(element);
            return false;
        });
        return result;
    }

    const float width;
    const float height;
    // Room reserved up front for this many numbers per cell.
    std::uint32_t cellReserve = 0;
    const std::uint32_t columns;
    const std::uint32_t rows;
    const double columnScale;
    const double rowScale;

private:
    static bool boxesMeet(const Box& q, const Box& b) {
        return b.maxX >= q.minX && b.maxY >= q.minY && q.maxX >= b.minX && b.minY <= q.maxY;
    }

    template <typename Predicate>
    bool anyAccepted(const Predicate& accepts) const {
        for (const auto& entry : boxEntries) {
            if (accepts(entry.first))
                return true;
        }
        for (const auto& entry : circleEntries) {
            if (accepts(entry.first))
                return true;
        }
        return false;
    }

    // Queries off the grid meet nothing and queries over all of it meet
    // everything. Otherwise visits the cells under the query's bounds, columns
    // outside and rows inside; a shape is tested only in the first visited cell
    // it shares with the query, which tests each shape once without a seen set.
    template <typename Predicate, typename BoxTest, typename CircleTest>
    bool search(const Box& q, const Predicate& accepts, const BoxTest& meetsBox, const CircleTest& meetsCircle) const {
        if (q.maxX < 0 || q.minX >= width || q.maxY < 0 || q.minY >= height)
            return false;
        if (q.minX <= 0 && q.minY <= 0 && q.maxX >= width && q.maxY >= height)
            return anyAccepted(accepts);
        const std::uint32_t cx1 = column(q.minX), cx2 = column(q.maxX);
        const std::uint32_t cy1 = row(q.minY), cy2 = row(q.maxY);
        for (std::uint32_t cx = cx1; cx <= cx2; ++cx) {
            for (std::uint32_t cy = cy1; cy <= cy2; ++cy) {
                const std::size_t cell = std::size_t(columns) * cy + cx;
                for (std::uint32_t link = boxCells[cell].first; link != noLink; link = links[link].next) {
                    const auto& [element, b] = boxEntries[links[link].number];
                    if (std::max(cx1, column(b.minX)) != cx || std::max(cy1, row(b.minY)) != cy)
                        continue;
                    if (meetsBox(b) && accepts(element))
                        return true;
                }
                for (std::uint32_t link = circleCells[cell].first; link != noLink; link = links[link].next) {
                    const auto& [element, c] = circleEntries[links[link].number];
                    if (std::max(cx1, column(c.x - c.radius)) != cx || std::max(cy1, row(c.y - c.radius)) != cy)
                        continue;
                    if (meetsCircle(c) && accepts(element))
                        return true;
                }
            }
        }
        return false;
    }

    static Box boundsOf(const Circle& c) { return {c.x - c.radius, c.y - c.radius, c.x + c.radius, c.y + c.radius}; }

    static bool circleHitsBox(const Circle& c, const Box& q) {
        const float w = (q.maxX - q.minX) / 2;
        const float dx = std::abs(c.x - (q.minX + w));
        if (dx > w + c.radius)
            return false;
        const float h = (q.maxY - q.minY) / 2;
        const float dy = std::abs(c.y - (q.minY + h));
        if (dy > h + c.radius)
            return false;
        if (dx <= w || dy <= h)
            return true;
        const float ex = dx - w, ey = dy - h;
        return ex * ex + ey * ey <= c.radius * c.radius;
    }

    std::uint32_t column(float v) const { return clampCell(std::floor(double(v) * columnScale), columns); }
    std::uint32_t row(float v) const { return clampCell(std::floor(double(v) * rowScale), rows); }
    static std::uint32_t clampCell(double cell, std::uint32_t count) {
        return static_cast<std::uint32_t>(std::max(0.0, std::min(double(count) - 1, cell)));
    }

    static constexpr std::uint32_t noLink = 0xFFFFFFFF;

    // One element number in a cell, and the position of the next one of that cell.
    struct Link {
        std::uint32_t number = 0;
        std::uint32_t next = noLink;
    };
    // A cell's numbers in insertion order, as positions in the shared links.
    struct CellList {
        std::uint32_t first = noLink;
        std::uint32_t last = noLink;
    };

    void insertNumber(std::vector<CellList>& cells, std::uint32_t number, const Box& box) {
        const std::uint32_t cx1 = column(box.minX), cx2 = column(box.maxX);
        const std::uint32_t cy1 = row(box.minY), cy2 = row(box.maxY);
        if (cellReserve != 0 && links.capacity() == 0)
            links.reserve(std::size_t(cellReserve) * columns * rows);
        for (std::uint32_t cx = cx1; cx <= cx2; ++cx) {
            for (std::uint32_t cy = cy1; cy <= cy2; ++cy) {
                CellList& cell = cells[std::size_t(columns) * cy + cx];
                const auto link = static_cast<std::uint32_t>(links.size());
                links.push_back({number, noLink});
                if (cell.last == noLink)
                    cell.first = link;
                else
                    links[cell.last].next = link;
                cell.last = link;
            }
        }
    }

    std::vector<std::pair<T, Box>> boxEntries;
    std::vector<std::pair<T, Circle>> circleEntries;
    // The numbers of every cell of both kinds, in one pool that keeps its room.
    std::vector<Link> links;
    std::vector<CellList> boxCells;
    std::vector<CellList> circleCells;
};

}  // namespace vdr
