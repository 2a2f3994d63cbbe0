#include <vdr/geometry/ring_model.hpp>

#include <algorithm>
#include <cmath>

namespace vdr::geometry {

double ringArea(const RingVertex* first, std::size_t& count, RingBox& box) {
    count = 0;
    box = RingBox{};
    if (!first) {
        return 0.0;
    }
    box = RingBox{first->x, first->y, first->x, first->y};
    double sum = 0.0;
    const RingVertex* v = first;
    do {
        ++count;
        box.minX = std::min(box.minX, v->x);
        box.minY = std::min(box.minY, v->y);
        box.maxX = std::max(box.maxX, v->x);
        box.maxY = std::max(box.maxY, v->y);
        const RingVertex* u = v->prev;
        sum += (static_cast<double>(u->x) + static_cast<double>(v->x)) *
               (static_cast<double>(u->y) - static_cast<double>(v->y));
        v = v->next;
    } while (v != first);
    return sum * 0.5;
}

void OutputRing::recompute() {
    area_ = ringArea(first, count_, box_);
    hole_ = !(area_ > 0.0);
}

double OutputRing::area() {
    if (std::isnan(area_)) {
        recompute();
    }
    return area_;
}

std::size_t OutputRing::count() {
    if (std::isnan(area_)) {
        recompute();
    }
    return count_;
}

bool OutputRing::isHole() {
    if (std::isnan(area_)) {
        recompute();
    }
    return hole_;
}

const RingBox& OutputRing::box() {
    if (std::isnan(area_)) {
        recompute();
    }
    return box_;
}

void OutputRing::setStats(double a, std::size_t c, const RingBox& b) {
    area_ = a;
    count_ = c;
    box_ = b;
    hole_ = !(a > 0.0);
}

void OutputRing::resetStats() {
    area_ = std::numeric_limits<double>::quiet_NaN();
    count_ = 0;
    box_ = RingBox{};
    hole_ = false;
}

OutputRing& RingStore::createRing() {
    OutputRing& r = rings.emplace_back();
    r.index = rings.size() - 1;
    return r;
}

RingVertex& RingStore::createVertex(OutputRing* ring, WidePoint p) {
    RingVertex& v = vertices.emplace_back(ring, p);
    allVertices.push_back(&v);
    return v;
}

RingVertex& RingStore::createVertexBefore(OutputRing* ring, WidePoint p, RingVertex* before) {
    RingVertex& v = createVertex(ring, p);
    v.next = before;
    v.prev = before->prev;
    before->prev->next = &v;
    before->prev = &v;
    return v;
}

std::size_t ringDepth(const OutputRing* ring) {
    std::size_t depth = 0;
    for (const OutputRing* r = ring ? ring->parent : nullptr; r; r = r->parent) {
        ++depth;
    }
    return depth;
}

void linkIntoList(std::vector<OutputRing*>& list, OutputRing* ring) {
    auto slot = std::find(list.begin(), list.end(), nullptr);
    if (slot != list.end()) {
        *slot = ring;
    } else {
        list.push_back(ring);
    }
}

void unlinkFromList(std::vector<OutputRing*>& list, const OutputRing* ring) {
    auto it = std::find(list.begin(), list.end(), ring);
    if (it != list.end()) {
        *it = nullptr;
    }
}

void reverseLoop(RingVertex* start) {
    if (!start) {
        return;
    }
    RingVertex* v = start;
    do {
        std::swap(v->next, v->prev);
        v = v->prev;  // the old next
    } while (v != start);
}

void setLoopOwner(RingVertex* start, OutputRing* ring) {
    if (!start) {
        return;
    }
    RingVertex* v = start;
    do {
        v->ring = ring;
        v = v->next;
    } while (v != start);
}

void removeRing(RingStore& store, OutputRing* ring) {
    for (auto& c : ring->children) {
        c = nullptr;
    }
    unlinkFromList(store.childrenOf(ring->parent), ring);
    ring->resetStats();
    ring->first = nullptr;
}

void removeRingWithVertices(RingStore& store, OutputRing* ring) {
    if (RingVertex* start = ring->first) {
        start->prev->next = nullptr;  // cut the loop
        for (RingVertex* v = start; v;) {
            RingVertex* n = v->next;
            v->ring = nullptr;
            v->next = nullptr;
            v->prev = nullptr;
            v = n;
        }
    }
    removeRing(store, ring);
}

}  // namespace vdr::geometry
