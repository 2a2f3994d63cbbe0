#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <vdr/geometry/ring_model.hpp>

namespace vdr::geometry {

struct SweepEdge {
    WidePoint bottom;  // the end with the larger y
    WidePoint top;
    double dx = 0.0;  // change of x per unit of y; +infinity when horizontal

    SweepEdge(WidePoint a, WidePoint b);
    bool horizontal() const;
    void reverseHorizontal() { std::swap(bottom.x, top.x); }
    // x of the edge at scanline y.
    double xAt(std::int32_t y) const;
};

enum class ChainSide : std::uint8_t { Left, Right };

struct EdgeChain {
    std::vector<SweepEdge> edges;  // from the minimum upward
    std::size_t current = 0;
    WidePoint lastPoint;
    OutputRing* ring = nullptr;
    EdgeChain* partner = nullptr;
    double currentX = 0.0;
    std::size_t position = 0;
    ChainSide side = ChainSide::Left;

    bool finished() const { return current >= edges.size(); }
    const SweepEdge& edge() const { return edges[current]; }
    bool hasNext() const { return current + 1 < edges.size(); }
    const SweepEdge& nextEdge() const { return edges[current + 1]; }
};

struct MinimumRecord {
    EdgeChain left;
    EdgeChain right;
    std::int32_t y = 0;
    bool hasHorizontal = false;
};

// Chains refer to their partners, so records never move.
using MinimaList = std::deque<MinimumRecord>;

bool collinear(WidePoint a, WidePoint b, WidePoint c);
bool parallel(const SweepEdge& e1, const SweepEdge& e2);
bool isBetween(WidePoint p1, WidePoint p2, WidePoint p3);

// Edges of one ring without repeated, collinear or spike points; nothing when
// the ring degenerates.
std::optional<std::vector<SweepEdge>> buildRingEdges(const std::vector<WidePoint>& points);

// Cuts the ring's edges into chains and appends its local minima.
void splitIntoChains(std::vector<SweepEdge> edges, MinimaList& minima);

// Greater y first; at equal y those with a horizontal first; else creation order.
std::vector<MinimumRecord*> sortedMinima(MinimaList& minima);

}  // namespace vdr::geometry
