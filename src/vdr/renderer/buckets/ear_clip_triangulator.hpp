#pragma once

#include <vdr/util/tile_geometry.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vdr {

// Triangulates one polygon (outer ring first, then holes) by ear clipping,
// bridging holes into the outer ring first. Degenerate and self-intersecting
// input never fails: what cannot be resolved gives no triangles. One
// triangulator serves one polygon at a time, on one thread.
class EarClipTriangulator {
public:
    EarClipTriangulator();
    ~EarClipTriangulator();
    EarClipTriangulator(const EarClipTriangulator&) = delete;
    EarClipTriangulator& operator=(const EarClipTriangulator&) = delete;

    // Three indices per triangle, counting points ring after ring in input order.
    std::vector<std::uint32_t> triangulate(const GeometryCollection& rings);

private:
    struct Node;
    struct Task;

    Node* linkRing(const TilePointList& ring, bool clockwise);
    Node* mergeHoles(const GeometryCollection& rings, Node* outer);
    Node* findBridge(const Node* hole, Node* outer);
    void clipEars(Node* ear, int pass, std::vector<Task>& tasks);
    bool isEar(const Node* ear) const;
    bool isEarIndexed(const Node* ear) const;
    Node* cutLocalCrossings(Node* start);
    void splitAndClip(Node* start, std::vector<Task>& tasks);
    void buildZIndex(Node* start);
    std::uint32_t zCode(double x, double y) const;
    void emit(const Node* a, const Node* b, const Node* c);

    Node* newNode(std::uint32_t index, double x, double y);
    Node* splitRing(Node* a, Node* b);
    void resetPool(std::size_t blockSize);

    std::vector<std::uint32_t> indices;
    std::uint32_t vertices = 0;
    bool hashing = false;
    double minX = 0;
    double maxX = 0;
    double minY = 0;
    double maxY = 0;
    double invSize = 0;

    std::vector<std::unique_ptr<Node[]>> blocks;
    std::size_t blockSize = 1;
    std::size_t used = 0;
};

}  // namespace vdr
