#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include <vdr/util/geometry.hpp>

namespace vdr::geometry {

using WidePoint = Point<std::int32_t>;

struct OutputRing;

struct RingVertex {
    OutputRing* ring = nullptr;  // null once dropped
    std::int32_t x = 0;
    std::int32_t y = 0;
    RingVertex* next = nullptr;
    RingVertex* prev = nullptr;

    RingVertex(OutputRing* r, WidePoint p) : ring(r), x(p.x), y(p.y), next(this), prev(this) {}
    bool at(const RingVertex& o) const { return x == o.x && y == o.y; }
    bool at(const WidePoint& p) const { return x == p.x && y == p.y; }
    WidePoint point() const { return {x, y}; }
};

struct RingBox {
    std::int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// Signed area (positive for outer rings as walked forward) of the loop
// through first; also yields its vertex count and box.
double ringArea(const RingVertex* first, std::size_t& count, RingBox& box);

// The loops through a and b, walked side by side until the shorter one ends:
// its area, count and box. The sums are of integers, so the longer loop's
// area is exactly the total's minus this one's.
struct ShorterLoop {
    bool isA = false;
    bool oneLoop = false;  // a and b lie on one loop: it was walked whole
    double area = 0.0;
    std::size_t count = 0;
    RingBox box;
};
ShorterLoop walkShorterLoop(const RingVertex* a, const RingVertex* b);

// A children list whose entries are never moved: leaving it nulls an entry
// and linking fills the lowest null entry first. Free entries are marked in
// a bit set searched from the lowest word that may hold one, and every ring
// remembers its entry.
class RingList {
public:
    using iterator = std::vector<OutputRing*>::iterator;
    using const_iterator = std::vector<OutputRing*>::const_iterator;

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    OutputRing* operator[](std::size_t i) const { return items_[i]; }
    OutputRing* front() const { return items_.front(); }
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // Appends at the end, ignoring free entries.
    void push_back(OutputRing* ring);
    // Puts ring into the lowest null entry, or appends it.
    void link(OutputRing* ring);
    // Nulls ring's entry when ring is in this list.
    void unlink(const OutputRing* ring);
    // Nulls entry i.
    void release(std::size_t i);

private:
    std::vector<OutputRing*> items_;
    std::vector<std::uint64_t> free_;  // bit i: entry i is null
    std::size_t freeCount_ = 0;
    std::size_t firstFreeWord_ = 0;  // no earlier word has a free entry
};

struct OutputRing {
    std::size_t index = 0;
    OutputRing* parent = nullptr;
    RingList children;     // null entries are left behind
    std::size_t slot = 0;  // entry in the list that last took the ring
    RingVertex* first = nullptr;
    RingVertex* bottom = nullptr;  // cached bottomVertex
    bool corrected = false;
    // Some vertices it owns lie outside the loop through first (a cut between
    // two rings leaves a loop behind): its stats say nothing of them.
    bool strayLoops = false;
    // Its stats describe every vertex it owns, so a split may derive one
    // loop's stats from the other's.
    bool ownsOneLoop() const { return first && !strayLoops; }

    double area();
    std::size_t count();
    bool isHole();
    const RingBox& box();

    void invalidate() { area_ = std::numeric_limits<double>::quiet_NaN(); }
    void recompute();
    // Sets the stats of the loop through first directly.
    void setStats(double area, std::size_t count, const RingBox& box);
    // The same with the box left to be found when it is next read.
    void setAreaAndCount(double area, std::size_t count);
    // A vertex at its neighbour's position left the loop: the area stays.
    void vertexLeft() {
        if (!std::isnan(area_) && !strayLoops && count_ > 0) {
            --count_;
        }
    }
    void resetStats();

private:
    double area_ = std::numeric_limits<double>::quiet_NaN();
    std::size_t count_ = 0;
    RingBox box_;
    bool hole_ = false;
    bool boxStale_ = false;
};

struct RingStore {
    RingList topLevel;
    std::vector<RingVertex*> allVertices;
    std::vector<WidePoint> snapPoints;
    std::size_t snapCursor = 0;

    // Both deques keep their records in place, so references stay valid.
    std::deque<RingVertex> vertices;
    std::deque<OutputRing> rings;

    OutputRing& createRing();
    RingVertex& createVertex(OutputRing* ring, WidePoint p);
    // Creates a vertex inserted before `before` in its loop.
    RingVertex& createVertexBefore(OutputRing* ring, WidePoint p, RingVertex* before);

    RingList& childrenOf(OutputRing* parent) { return parent ? parent->children : topLevel; }
};

// Number of ancestors of ring (0 for null).
std::size_t ringDepth(const OutputRing* ring);

// Puts ring into the first null slot of the list, or appends it.
inline void linkIntoList(RingList& list, OutputRing* ring) {
    list.link(ring);
}
// Sets ring's entry in the list to null.
inline void unlinkFromList(RingList& list, const OutputRing* ring) {
    list.unlink(ring);
}

// Makes b follow a.
inline void linkVertices(RingVertex* a, RingVertex* b) {
    a->next = b;
    b->prev = a;
}

// Exchanges next and previous in every vertex of the loop.
void reverseLoop(RingVertex* start);
// Gives every vertex of the loop through start the owner ring.
void setLoopOwner(RingVertex* start, OutputRing* ring);

// Removing a ring: children entries nulled, own entry nulled, stats reset.
void removeRing(RingStore& store, OutputRing* ring);
// The same, after cutting the loop and clearing every vertex.
void removeRingWithVertices(RingStore& store, OutputRing* ring);

}  // namespace vdr::geometry
