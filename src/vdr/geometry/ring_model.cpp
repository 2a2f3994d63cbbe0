/*
 * Keeps the rings of the correction as loops of doubly linked vertices, together with their cached
 * measures and their places in parent lists. A NaN area marks measures as unknown, and the next
 * request walks the loop to fill them in. Lists leave a hole where a ring is removed and reuse it
 * later, so other rings keep their slots. Walks over loops are charged to the work budget.
 */
#include <vdr/geometry/ring_model.hpp>

#include <vdr/geometry/correction_budget.hpp>

#include <algorithm>
#include <bit>
#include <cmath>

namespace vdr::geometry {

// Sums trapezoids between neighbours, so the sign gives the direction: (0,0), (4,0), (4,3) yields
// -6 and the reverse order 6.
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
    chargeWork(ringWalkWork * count);
    return sum * 0.5;
}

// Steps through both loops in turn and stops at the first that closes, so the cost follows the
// shorter one: loops of 5 and 1,000 vertices end in the fifth round. The leading true means a's
// loop was measured, which also wins ties. If both starts lie on one loop, metOther is true.
ShorterLoop walkShorterLoop(const RingVertex* a, const RingVertex* b) {
    struct Walk {
        const RingVertex* first;
        const RingVertex* v;
        double sum = 0.0;
        std::size_t count = 0;
        RingBox box;

        const RingVertex* other;
        bool metOther = false;

        Walk(const RingVertex* f, const RingVertex* o) : first(f), v(f), box{f->x, f->y, f->x, f->y}, other(o) {}
        // Takes one vertex; true once the loop is closed.
        bool step() {
            metOther = metOther || v == other;
            ++count;
            box.minX = std::min(box.minX, v->x);
            box.minY = std::min(box.minY, v->y);
            box.maxX = std::max(box.maxX, v->x);
            box.maxY = std::max(box.maxY, v->y);
            const RingVertex* u = v->prev;
            sum += (static_cast<double>(u->x) + static_cast<double>(v->x)) *
                   (static_cast<double>(u->y) - static_cast<double>(v->y));
            v = v->next;
            return v == first;
        }
    };
    Walk wa(a, b), wb(b, a);
    for (;;) {
        if (wa.step()) {
            chargeWork(2 * ringWalkWork * wa.count);
            return {true, wa.metOther, wa.sum * 0.5, wa.count, wa.box};
        }
        if (wb.step()) {
            chargeWork(2 * ringWalkWork * wb.count);
            return {false, wb.metOther, wb.sum * 0.5, wb.count, wb.box};
        }
    }
}

void OutputRing::recompute() {
    area_ = ringArea(first, count_, box_);
    // A zero area counts as a hole, and so does a ring without vertices.
    hole_ = !(area_ > 0.0);
    boxStale_ = false;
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
    // The box can be out of date while area and count are still good, after setAreaAndCount.
    if (std::isnan(area_) || boxStale_) {
        recompute();
    }
    return box_;
}

void OutputRing::setStats(double a, std::size_t c, const RingBox& b) {
    area_ = a;
    count_ = c;
    box_ = b;
    hole_ = !(a > 0.0);
    boxStale_ = false;
}

void OutputRing::setAreaAndCount(double a, std::size_t c) {
    area_ = a;
    count_ = c;
    hole_ = !(a > 0.0);
    // The box is not known here, so the next box() call walks the loop and measures everything
    // again.
    boxStale_ = true;
}

void OutputRing::resetStats() {
    area_ = std::numeric_limits<double>::quiet_NaN();
    count_ = 0;
    box_ = RingBox{};
    hole_ = false;
    boxStale_ = false;
}

OutputRing& RingStore::createRing() {
    OutputRing& r = rings.emplace_back();
    r.index = rings.size() - 1;
    return r;
}

RingVertex& RingStore::createVertex(OutputRing* ring, WidePoint p) {
    // The address is kept in allVertices, so the container must not move its vertices.
    RingVertex& v = vertices.emplace_back(ring, p);
    allVertices.push_back(&v);
    return v;
}

// Expects before to be part of a closed loop. The ring's cached measures are not changed here.
RingVertex& RingStore::createVertexBefore(OutputRing* ring, WidePoint p, RingVertex* before) {
    RingVertex& v = createVertex(ring, p);
    v.next = before;
    v.prev = before->prev;
    // Must run before the next line, which overwrites the link to the old predecessor.
    before->prev->next = &v;
    before->prev = &v;
    return v;
}

// A null ring and a ring without a parent both give 0.
std::size_t ringDepth(const OutputRing* ring) {
    std::size_t depth = 0;
    for (const OutputRing* r = ring ? ring->parent : nullptr; r; r = r->parent) {
        ++depth;
    }
    return depth;
}

void RingList::push_back(OutputRing* ring) {
    ring->slot = items_.size();
    items_.push_back(ring);
}

void RingList::link(OutputRing* ring) {
    if (freeCount_ == 0) {
        push_back(ring);
        return;
    }
    std::size_t word = firstFreeWord_;
    // A free slot exists because freeCount_ is not zero, and none lies before firstFreeWord_, so
    // the scan ends at the lowest one.
    while (free_[word] == 0) {
        ++word;
    }
    firstFreeWord_ = word;
    // The lowest set bit is the slot within the word: word 1 with bit 3 gives 1 * 64 + 3 = 67.
    const std::size_t i = word * 64 + static_cast<std::size_t>(std::countr_zero(free_[word]));
    free_[word] &= free_[word] - 1;
    --freeCount_;
    items_[i] = ring;
    ring->slot = i;
}

void RingList::unlink(const OutputRing* ring) {
    // The slot only counts if this list really holds the ring there; otherwise nothing happens.
    if (ring->slot < items_.size() && items_[ring->slot] == ring) {
        release(ring->slot);
    }
}

void RingList::release(std::size_t i) {
    // An already empty slot is left alone, so it is not counted as free twice. The list never
    // shrinks here, and loops over it meet null entries.
    if (items_[i]) {
        items_[i] = nullptr;
        const std::size_t word = i / 64;
        if (free_.size() <= word) {
            free_.resize(word + 1, 0);
        }
        free_[word] |= std::uint64_t(1) << (i % 64);
        ++freeCount_;
        firstFreeWord_ = std::min(firstFreeWord_, word);
    }
}

void reverseLoop(RingVertex* start) {
    if (!start) {
        return;
    }
    RingVertex* v = start;
    do {
        chargeWork(ringWalkWork);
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
        chargeWork(ringWalkWork);
        v->ring = ring;
        v = v->next;
    } while (v != start);
}

// Empties the ring's child list and takes the ring out of its parent's list. The children's own
// parent fields and the vertices stay as they are.
void removeRing(RingStore& store, OutputRing* ring) {
    chargeWork(ring->children.size());
    for (std::size_t i = 0; i < ring->children.size(); ++i) {
        ring->children.release(i);
    }
    unlinkFromList(store.childrenOf(ring->parent), ring);
    ring->resetStats();
    ring->first = nullptr;
}

void removeRingWithVertices(RingStore& store, OutputRing* ring) {
    if (RingVertex* start = ring->first) {
        // With the loop open, the walk ends at null although it clears the links behind it.
        start->prev->next = nullptr;  // cut the loop
        for (RingVertex* v = start; v;) {
            RingVertex* n = v->next;
            v->ring = nullptr;
            v->next = nullptr;
            v->prev = nullptr;
            v = n;
        }
    }
    // Comes last, since it clears the ring's first vertex, where the walk above starts.
    removeRing(store, ring);
}

}  // namespace vdr::geometry
