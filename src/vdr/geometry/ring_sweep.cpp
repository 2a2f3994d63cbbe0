/*
 * Sweeps chains of polygon edges from the largest y to the smallest and builds the rings they
 * bound, along with the tree that says which ring lies inside which. Two passes walk the same
 * minima. The first gathers vertices, crossings and points passed by horizontal edges as sorted
 * snap points; the second repeats the sweep and threads those points into the rings. So
 * collectSnapPoints has to run before sweepRings on the same store. A ring stays open while two
 * chains carry its ends, and it is closed, or joined to another ring, where chains meet at a
 * maximum. "Bottom" means larger y throughout.
 */
#include <vdr/geometry/ring_sweep.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <vdr/geometry/polygon_correction.hpp>

namespace vdr::geometry {

namespace {

// The chains keep the order they had before the crossing, chain1 on the left. The point stays
// unrounded so that processCrossings can still order crossings that would round to the same row.
struct CrossingRecord {
    EdgeChain* chain1;
    EdgeChain* chain2;
    double x;
    double y;
};

// Solves both edges in parametric form, t along e1 and u along e2, and accepts the point only if
// it lies within both. With e1 from (0,10) to (10,0) and e2 from (10,10) to (0,0), d is -200 and t
// and u are both 0.5, which gives (5,5). Parallel edges make d zero; the quotients are then
// infinite or NaN, the range test fails and the result is false with x and y untouched.
bool edgeIntersection(const SweepEdge& e1, const SweepEdge& e2, double& x, double& y) {
    const double s1x = static_cast<double>(e1.top.x) - e1.bottom.x;
    const double s1y = static_cast<double>(e1.top.y) - e1.bottom.y;
    const double s2x = static_cast<double>(e2.top.x) - e2.bottom.x;
    const double s2y = static_cast<double>(e2.top.y) - e2.bottom.y;
    const double bx = static_cast<double>(e1.bottom.x) - e2.bottom.x;
    const double by = static_cast<double>(e1.bottom.y) - e2.bottom.y;
    const double d = s1x * s2y - s2x * s1y;
    const double t = (s2x * by - bx * s2y) / d;
    const double u = (s1x * by - s1y * bx) / d;
    if (t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0) {
        x = e1.bottom.x + t * s1x;
        y = e1.bottom.y + t * s1y;
        return true;
    }
    return false;
}

// A plain comparison could go either way for slopes that differ by rounding alone, so near
// equality counts as greater.
bool greaterOrNear(double a, double b) {
    return a > b || nearlyEqual(a, b);
}

// Measures flatness as |dx / dy|: from (0,10) to (4,8) it is 2. A horizontal step, or a neighbour
// at the same point, counts as infinitely flat, which also avoids dividing by zero.
double slopeTo(const RingVertex* v, const RingVertex* n) {
    if (n->y == v->y) {
        return std::numeric_limits<double>::infinity();
    }
    return std::fabs(static_cast<double>(n->x - v->x) / static_cast<double>(n->y - v->y));
}

// The state both sweeps share: the active chains and the scanlines.
class SweepBase {
public:
    SweepBase(MinimaList& minima, RingStore& store) : store_(store), minima_(sortedMinima(minima)) {
        scanlines_.reserve(minima_.size() * 2);
        for (const MinimumRecord* m : minima_) {
            scanlines_.push_back(m->y);
        }
        // Ascending order lets nextScanline take the largest y from the back. Minima that share a
        // y leave duplicates here, so such a row comes round again after its minima are already
        // used up.
        std::sort(scanlines_.begin(), scanlines_.end());
    }

protected:
    bool nextScanline() {
        if (!scanlines_.empty()) {
            y_ = scanlines_.back();
            scanlines_.pop_back();
            return true;
        }
        if (nextMinimum_ < minima_.size()) {
            // The previous scanline again; moving to the minimum guards
            // against a record that no scanline would ever reach.
            y_ = minima_[nextMinimum_]->y;
            return true;
        }
        return false;
    }

    // Keeps the list sorted and skips a row that is still waiting. A row that has already been
    // popped can be put back this way and is then visited again.
    void insertScanline(std::int32_t y) {
        auto it = std::lower_bound(scanlines_.begin(), scanlines_.end(), y);
        if (it == scanlines_.end() || *it != y) {
            scanlines_.insert(it, y);
        }
    }

    void advance(EdgeChain& c) {
        ++c.current;
        if (!c.finished()) {
            // The new edge starts on the current row, so its bottom gives the chain's x. A
            // horizontal edge ends on that same row and needs no further scanline; any other edge
            // needs one at its top, or its end would be missed.
            c.currentX = c.edge().bottom.x;
            if (!c.edge().horizontal()) {
                insertScanline(c.edge().top.y);
            }
        }
    }

    // Looks at just the next unused record, so minima_ has to be in sweep order for a record to be
    // found when its row comes up.
    bool nextMinimumAt(std::int32_t y) const { return nextMinimum_ < minima_.size() && minima_[nextMinimum_]->y == y; }

    // Inserts the pair at its place and returns the left chain's index.
    std::size_t insertPair(EdgeChain* l, EdgeChain* r) {
        const SweepEdge& le = l->edge();
        // Finds the first chain that belongs to the right of the new left chain. When both have
        // nearly the same x, the row where the shorter-reaching edge ends decides: against a
        // vertical edge from (5,10) to (5,0), a new edge from (5,10) to (3,4) is compared at y 4,
        // where 3 < 5 puts it in front. Edges that still tie there count as not to the right, so
        // the pair goes further along.
        auto it = std::find_if(active_.begin(), active_.end(), [&](const EdgeChain* x) {
            if (!x) {
                return false;
            }
            const SweepEdge& xe = x->edge();
            if (nearlyEqual(l->currentX, x->currentX)) {
                if (le.top.y > xe.top.y) {
                    const double at = xe.xAt(le.top.y);
                    return le.top.x < at && !nearlyEqual(le.top.x, at);
                }
                const double at = le.xAt(xe.top.y);
                return xe.top.x > at && !nearlyEqual(xe.top.x, at);
            }
            return x->currentX > l->currentX;
        });
        const auto index = static_cast<std::size_t>(it - active_.begin());
        // The right chain goes directly behind the left one without a comparison of its own.
        // Whatever lies between them is sorted out later, as crossings or by the walk along a
        // horizontal.
        active_.insert(it, {l, r});
        return index;
    }

    void startMinimum(MinimumRecord& m) {
        // Both passes walk the same records, and the first leaves its chains at their ends.
        // Without this reset the second pass would start from used-up chains or stale rings.
        for (EdgeChain* c : {&m.left, &m.right}) {
            c->current = 0;
            c->currentX = c->edge().bottom.x;
            c->ring = nullptr;
        }
        m.left.side = ChainSide::Left;
        m.right.side = ChainSide::Right;
    }

    // Puts every chain at its x on the scanline and sorts the list by it,
    // reporting each exchange of neighbours.
    template <typename F>
    void detectCrossings(F&& onCross) {
        for (std::size_t i = 0; i < active_.size(); ++i) {
            active_[i]->currentX = active_[i]->edge().xAt(y_);
            // Remembers the order before sorting. processCrossings uses it to put the list back
            // and replay the exchanges one by one.
            active_[i]->position = i;
        }
        if (active_.size() < 2) {
            return;
        }
        // A bubble sort, because it exchanges only neighbours: each exchange stands for two edges
        // that crossed since the previous scanline. Rounds repeat until one makes no exchange.
        bool modified = true;
        while (modified) {
            modified = false;
            chargeWork(active_.size());
            for (std::size_t i = 0; i + 1 < active_.size(); ++i) {
                EdgeChain* a = active_[i];
                EdgeChain* b = active_[i + 1];
                // Parallel edges have no single crossing point, so they stay in their order even
                // if rounding makes their x values look reversed.
                if (a->currentX > b->currentX && !parallel(a->edge(), b->edge())) {
                    double x = 0.0, y = 0.0;
                    if (!edgeIntersection(a->edge(), b->edge(), x, y)) {
                        throw std::runtime_error("Trying to find intersection of lines that do not intersect");
                    }
                    onCross(a, b, x, y);
                    std::swap(active_[i], active_[i + 1]);
                    modified = true;
                }
            }
        }
    }

    // Chains that end during a walk leave a null slot so that the indexes in use stay valid; the
    // slots are dropped here once the walk is over.
    void removeNulls() { active_.erase(std::remove(active_.begin(), active_.end(), nullptr), active_.end()); }

    std::ptrdiff_t findChain(const EdgeChain* c) const {
        chargeWork(active_.size());
        auto it = std::find(active_.begin(), active_.end(), c);
        return it == active_.end() ? -1 : it - active_.begin();
    }

    RingStore& store_;
    // Records up to nextMinimum_ have been handed to the sweep. Chains in active_ point into these
    // records.
    std::vector<MinimumRecord*> minima_;
    std::size_t nextMinimum_ = 0;
    std::vector<std::int32_t> scanlines_;
    // The chains that reach the current row, from left to right. Neighbour tests, the parent
    // search and crossings all depend on this order.
    std::vector<EdgeChain*> active_;
    std::int32_t y_ = std::numeric_limits<std::int32_t>::max();
};

// Runs the sweep without building rings and leaves a duplicate-free list of the points at which
// ring edges may need a vertex.
class SnapPointPass : SweepBase {
public:
    using SweepBase::SweepBase;

    void run() {
        auto& snaps = store_.snapPoints;
        std::size_t reserve = 0;
        for (const MinimumRecord* m : minima_) {
            reserve += m->left.edges.size() + m->right.edges.size() + 4;
        }
        snaps.reserve(reserve);
        while (nextScanline()) {
            if (!active_.empty()) {
                detectCrossings([&](EdgeChain*, EdgeChain*, double x, double y) {
                    // Rounded the same way as in RingPass::processCrossings, so the vertex a ring
                    // receives at a crossing falls on a snap point.
                    snaps.push_back({roundHalfUp(x), roundHalfUp(y)});
                });
            }
            while (nextMinimumAt(y_)) {
                MinimumRecord& m = *minima_[nextMinimum_++];
                snaps.push_back(m.left.edges.front().bottom);
                startMinimum(m);
                insertPair(&m.left, &m.right);
                for (EdgeChain* c : {&m.left, &m.right}) {
                    if (!c->edge().horizontal()) {
                        insertScanline(c->edge().top.y);
                    }
                }
            }
            processTops();
            removeNulls();
        }
        // Rows run from large y to small, and points within a row from small x to large. RingPass
        // splits the list into rows and searches it by halves, so it depends on exactly this
        // order. Sorting also brings equal points together, which std::unique needs to remove
        // them.
        std::sort(snaps.begin(), snaps.end(),
                  [](const WidePoint& a, const WidePoint& b) { return a.y != b.y ? a.y > b.y : a.x < b.x; });
        snaps.erase(std::unique(snaps.begin(), snaps.end()), snaps.end());
    }

private:
    // Records where a horizontal edge passes through the inside of another edge. If that edge
    // starts or ends on this row, no extra point is taken here.
    void passChain(const EdgeChain* x) {
        if (x && x->edge().top.y != y_ && x->edge().bottom.y != y_) {
            store_.snapPoints.push_back({roundNearest(x->currentX), y_});
        }
    }

    void processTops() {
        std::size_t pos = 0;
        while (pos < active_.size()) {
            EdgeChain* c = active_[pos];
            if (!c) {
                ++pos;
                continue;
            }
            std::size_t at = pos;
            bool shiftedRight = false;
            // One chain may end several edges on the same row, such as a slanted edge followed by
            // a horizontal one, so it is followed until its current edge leads off the row or the
            // chain is finished.
            while (!c->finished() && c->edge().top.y == y_) {
                const SweepEdge& e = c->edge();
                store_.snapPoints.push_back(e.top);
                if (e.horizontal()) {
                    c->currentX = e.top.x;
                    if (e.bottom.x < e.top.x) {
                        // The chain moves along with its horizontal edge, one slot at a time, so
                        // the list is in order again for the chains handled next. Null slots are
                        // stepped over without a point.
                        while (at + 1 < active_.size() &&
                               (!active_[at + 1] || active_[at + 1]->currentX < c->currentX)) {
                            passChain(active_[at + 1]);
                            std::swap(active_[at], active_[at + 1]);
                            ++at;
                            shiftedRight = true;
                        }
                    } else {
                        while (at > 0 && (!active_[at - 1] || active_[at - 1]->currentX > c->currentX)) {
                            passChain(active_[at - 1]);
                            std::swap(active_[at], active_[at - 1]);
                            --at;
                        }
                    }
                }
                advance(*c);
            }
            if (c->finished()) {
                active_[at] = nullptr;
            }
            // After a move to the right, slot pos holds a chain that has not been handled yet.
            // With A, B, C and A moving past B, the list becomes B, A, C, and B must be taken
            // next. After a move to the left the slot holds a chain already handled.
            if (!shiftedRight) {
                ++pos;
            }
        }
    }
};

// Repeats the sweep with rings attached to the chains. Each open ring has a left and a right end;
// each end belongs to one chain and grows as that chain climbs.
class RingPass : SweepBase {
public:
    using SweepBase::SweepBase;

    void run() {
        store_.snapCursor = 0;
        const auto& snaps = store_.snapPoints;
        for (std::size_t i = 0; i < snaps.size(); ++i) {
            if (i == 0 || snaps[i].y != snaps[i - 1].y) {
                rowStarts_.push_back(i);
            }
        }
        // The closing entry lets row i be read as the range from rowStarts_[i] to rowStarts_[i +
        // 1], the last row included.
        rowStarts_.push_back(snaps.size());
        while (nextScanline()) {
            // The order within a row matters: crossings below the row come first, then maxima and
            // edges that lead into a horizontal. Minima with a horizontal edge are inserted before
            // the horizontals are swept, so that these take part in the walk. Other edges move on
            // after that, and the remaining minima come last, so the horizontals do not run across
            // them.
            if (!active_.empty()) {
                processCrossings();
            }
            while (store_.snapCursor < snaps.size() && snaps[store_.snapCursor].y > y_) {
                ++store_.snapCursor;
            }
            processTops();
            removeNulls();
            while (nextMinimumAt(y_) && minima_[nextMinimum_]->hasHorizontal) {
                insertMinimum(*minima_[nextMinimum_++]);
            }
            processHorizontals();
            // What is left here are chains that simply bend on this row. advance may add a
            // scanline but does not touch active_, so the loop can go on. A chain without a ring
            // skips the vertex but still moves on.
            for (EdgeChain* c : active_) {
                if (c && c->hasNext() && c->edge().top.y == y_) {
                    if (c->ring) {
                        addRingVertex(*c, c->edge().top);
                    }
                    advance(*c);
                }
            }
            while (nextMinimumAt(y_)) {
                insertMinimum(*minima_[nextMinimum_++]);
            }
        }
    }

private:
    void processCrossings() {
        crossings_.clear();
        detectCrossings([&](EdgeChain* a, EdgeChain* b, double x, double y) { crossings_.push_back({a, b, x, y}); });
        if (crossings_.empty()) {
            return;
        }
        // Detection has already sorted the list into its new order. The old order is restored so
        // that each exchange can be replayed with the rings as they stand just before it.
        std::stable_sort(active_.begin(), active_.end(),
                         [](const EdgeChain* a, const EdgeChain* b) { return a->position < b->position; });
        // Crossings are replayed from the lowest upwards, as the chains meet them. Nearly equal
        // heights keep the order of detection.
        std::stable_sort(crossings_.begin(), crossings_.end(), [](const CrossingRecord& a, const CrossingRecord& b) {
            return !nearlyEqual(a.y, b.y) && a.y > b.y;
        });
        auto adjacent = [](const CrossingRecord& r) {
            return r.chain1->position + 1 == r.chain2->position || r.chain2->position + 1 == r.chain1->position;
        };
        for (std::size_t i = 0; i < crossings_.size(); ++i) {
            // Only neighbours can be exchanged. With A, B, C meeting at about the same height and
            // the pair A-C listed first, A and C are not adjacent; the later A-B is pulled
            // forward, giving B, A, C, and A-C can then follow. If no later pair is adjacent,
            // there is no valid order and the sweep throws.
            if (!adjacent(crossings_[i])) {
                std::size_t j = i + 1;
                while (j < crossings_.size() && !adjacent(crossings_[j])) {
                    chargeWork(1);
                    ++j;
                }
                if (j == crossings_.size()) {
                    throw std::runtime_error("Could not properly correct intersection order.");
                }
                std::swap(crossings_[i], crossings_[j]);
            }
            CrossingRecord& r = crossings_[i];
            crossChains(*r.chain1, *r.chain2, {roundHalfUp(r.x), roundHalfUp(r.y)});
            // The slots and the stored positions change together, so a chain's position keeps
            // naming its slot for the next adjacency test.
            std::swap(active_[r.chain1->position], active_[r.chain2->position]);
            std::swap(r.chain1->position, r.chain2->position);
        }
    }

    void processTops() {
        std::size_t pos = 0;
        while (pos < active_.size()) {
            EdgeChain* c = active_[pos];
            if (!c) {
                ++pos;
                continue;
            }
            if (!c->hasNext() && c->edge().top.y == y_) {
                // A maximum is finished here only if both chains end on this row and the partner
                // does not arrive by a horizontal edge. A horizontal partner is left to
                // sweepHorizontal, which meets this chain on its way.
                const std::ptrdiff_t p = findChain(c->partner);
                if (p >= 0) {
                    const EdgeChain* partner = active_[static_cast<std::size_t>(p)];
                    if (!partner->edge().horizontal() && !partner->hasNext() && partner->edge().top.y == y_) {
                        // If chains were passed, slot pos now holds one of them and is looked at
                        // again; otherwise it is null and can be left behind.
                        if (!finishMaximum(pos, static_cast<std::size_t>(p))) {
                            ++pos;
                        }
                        continue;
                    }
                }
            }
            if (c->hasNext() && c->edge().top.y == y_ && c->nextEdge().horizontal()) {
                // The path up to the corner must be snapped before advance, since snapAlongPath
                // reads the chain's current edge. The later addRingVertex then finds the path
                // already covered and just adds the corner.
                if (c->ring) {
                    snapAlongPath(*c, c->edge().top);
                }
                advance(*c);
                if (c->ring) {
                    addRingVertex(*c, c->edge().bottom);
                }
            } else {
                c->currentX = c->edge().xAt(y_);
            }
            ++pos;
        }
    }

    // Returns whether the maximum passed other chains on its way to its partner.
    bool finishMaximum(std::size_t at, std::size_t partnerAt) {
        EdgeChain* m = active_[at];
        EdgeChain* partner = active_[partnerAt];
        const WidePoint top = m->edge().top;
        bool passed = false;
        // Chains still lying between the two are crossed at the maximum point itself, which
        // carries the rings past them and leaves the pair with nothing in between.
        for (std::size_t j = at + 1; j < active_.size() && active_[j] != partner; ++j) {
            if (!active_[j]) {
                continue;
            }
            passed = true;
            crossChains(*m, *active_[j], top);
            std::swap(active_[at], active_[j]);
            at = j;
        }
        // Either both chains carry a ring end or neither does. A single end could not be closed,
        // so that case throws.
        if (m->ring && partner->ring) {
            closeRingsAt(*m, *partner, top);
        } else if (m->ring || partner->ring) {
            throw std::runtime_error("DoMaxima error");
        }
        active_[at] = nullptr;
        active_[partnerAt] = nullptr;
        return passed;
    }

    void processHorizontals() {
        std::size_t pos = 0;
        while (pos < active_.size()) {
            EdgeChain* c = active_[pos];
            if (c && c->edge().horizontal()) {
                // A move to the right brings an unhandled chain into this slot, so the index stays
                // where it is.
                if (!sweepHorizontal(pos)) {
                    ++pos;
                }
            } else {
                ++pos;
            }
        }
        removeNulls();
    }

    // Returns whether the chain moved right past at least one chain.
    bool sweepHorizontal(std::size_t at) {
        EdgeChain* h = active_[at];
        const SweepEdge e = h->edge();
        const bool isMaximum = !h->hasNext() && e.top.y == y_;
        // Remains null if the chain does not end here or its partner is no longer active; the walk
        // then runs to the edge's end without closing anything.
        EdgeChain* partner = nullptr;
        if (isMaximum && findChain(h->partner) >= 0) {
            partner = h->partner;
        }
        const bool right = e.bottom.x < e.top.x;
        const double topX = e.top.x;
        bool moved = false;
        std::ptrdiff_t j = static_cast<std::ptrdiff_t>(at);
        const std::ptrdiff_t step = right ? 1 : -1;
        for (j += step; j >= 0 && j < static_cast<std::ptrdiff_t>(active_.size()); j += step) {
            EdgeChain* x = active_[static_cast<std::size_t>(j)];
            if (!x) {
                continue;
            }
            const bool beyond = right ? x->currentX > topX : x->currentX < topX;
            // The tolerance lets a chain that meets the end of the horizontal within rounding
            // still count as reached.
            if (beyond && !nearlyEqual(x->currentX, topX)) {
                break;
            }
            const WidePoint p{roundNearest(x->currentX), y_};
            // The vertex goes in before the partner test, so it is there even if the walk ends at
            // this chain. crossChains offers the same point again, which insertAtEnd ignores as a
            // repeat.
            if (h->ring) {
                addRingVertex(*h, p);
            }
            if (x == partner) {
                if (h->ring && x->ring) {
                    closeRingsAt(*h, *x, e.top);
                }
                active_[at] = nullptr;
                active_[static_cast<std::size_t>(j)] = nullptr;
                return moved && right;
            }
            // The chain on the left is passed first in both directions, matching the order used
            // for ordinary crossings.
            if (right) {
                crossChains(*h, *x, p);
            } else {
                crossChains(*x, *h, p);
            }
            std::swap(active_[at], active_[static_cast<std::size_t>(j)]);
            at = static_cast<std::size_t>(j);
            moved = true;
        }
        if (h->ring) {
            addRingVertex(*h, e.top);
        }
        if (h->hasNext()) {
            advance(*h);
        } else {
            active_[at] = nullptr;
        }
        return moved && right;
    }

    void insertMinimum(MinimumRecord& m) {
        startMinimum(m);
        insertPair(&m.left, &m.right);
        // Each minimum opens a ring whatever the direction of its edges; no winding count is kept,
        // and nesting depth alone later tells holes from outer rings.
        openRingAt(m.left, m.right, m.left.edges.front().bottom);
        // If the left edge is horizontal, its top lies on the current row, so this puts the row
        // back and it is swept once more.
        insertScanline(m.left.edge().top.y);
        if (!m.right.edge().horizontal()) {
            insertScanline(m.right.edge().top.y);
        }
    }

    // Adds the point to the chain's ring, or starts a one-vertex ring and hangs it into the tree.
    void givePoint(EdgeChain& c, WidePoint p) {
        if (c.ring) {
            addRingVertex(c, p);
            return;
        }
        OutputRing& ring = store_.createRing();
        RingVertex& v = store_.createVertex(&ring, p);
        ring.first = &v;
        c.ring = &ring;
        // The parent is the nearest ring to the left whose two chains do not
        // both lie to the left.
        EdgeChain* candidate = nullptr;
        chargeWork(active_.size());
        auto self = std::find(active_.rbegin(), active_.rend(), &c);
        if (self != active_.rend()) {
            for (auto it = std::next(self); it != active_.rend(); ++it) {
                EdgeChain* x = *it;
                if (!x || !x->ring) {
                    continue;
                }
                // Meeting the candidate's second chain means that ring lies wholly to the left, so
                // the search starts afresh. With chains of rings 1, 2, 2 before this one, ring 2
                // is taken and dropped again, and ring 1 becomes the parent. If nothing remains,
                // the ring goes to the top level.
                if (!candidate) {
                    candidate = x;
                } else if (candidate->ring == x->ring) {
                    candidate = nullptr;
                }
            }
        }
        if (candidate) {
            ring.parent = candidate->ring;
            candidate->ring->children.push_back(&ring);
        } else {
            store_.topLevel.push_back(&ring);
        }
        c.lastPoint = p;
    }

    // The open ring is held as a closed loop: first is its left end and first->prev its right end.
    // Both cases insert before first; the left one then makes the new vertex first. A point equal
    // to the end it would join is dropped.
    void insertAtEnd(EdgeChain& c, WidePoint p) {
        OutputRing* ring = c.ring;
        RingVertex* f = ring->first;
        if (c.side == ChainSide::Left) {
            if (!f->at(p)) {
                ring->first = &store_.createVertexBefore(ring, p, f);
            }
        } else if (!f->prev->at(p)) {
            store_.createVertexBefore(ring, p, f);
        }
    }

    void addRingVertex(EdgeChain& c, WidePoint p) {
        snapAlongPath(c, p);
        insertAtEnd(c, p);
    }

    // Adds the snap points that the current edge touches between lastPoint and end, in the
    // direction of travel. The end itself is left to the caller. lastPoint moves on even if the
    // chain has no ring, so that a later ring does not collect points from the stretch before it.
    void snapAlongPath(EdgeChain& c, WidePoint end) {
        if (end == c.lastPoint) {
            return;
        }
        const WidePoint start = c.lastPoint;
        c.lastPoint = end;
        const auto& snaps = store_.snapPoints;
        if (!c.ring || snaps.empty() || c.finished()) {
            return;
        }
        const SweepEdge& e = c.edge();
        // Rows below start are passed over: the first row to look at is the
        // first one not below start, found by a binary search over the rows.
        const std::size_t rowCount = rowStarts_.size() - 1;
        std::size_t row = static_cast<std::size_t>(
            std::partition_point(rowStarts_.begin(), rowStarts_.begin() + static_cast<std::ptrdiff_t>(rowCount),
                                 [&](std::size_t begin) { return snaps[begin].y > start.y; }) -
            rowStarts_.begin());
        chargeWork(1);
        const std::int32_t pathMinX = std::min(start.x, end.x);
        const std::int32_t pathMaxX = std::max(start.x, end.x);
        for (; row < rowCount; ++row) {
            const std::size_t k = rowStarts_[row];
            const std::size_t rowEnd = rowStarts_[row + 1];
            const std::int32_t y = snaps[k].y;
            // The edge's range on a row and the searches in it cost a few steps.
            chargeWork(ringWalkWork);
            if (y < end.y) {
                break;
            }
            // Rows wholly beside the path give nothing whatever the edge range.
            if (snaps[rowEnd - 1].x < pathMinX || snaps[k].x > pathMaxX) {
                continue;
            }
            std::int32_t lo, hi;
            if (e.horizontal()) {
                lo = std::min(e.bottom.x, e.top.x);
                hi = std::max(e.bottom.x, e.top.x);
            } else {
                // An edge covers a stretch of x while y runs half a unit to either side of the
                // row, and snap points in that stretch count as touched. For an edge from (0,10)
                // to (10,0), dx is -1; on row 7 rel is -3, so the stretch is 2.5 to 3.5 before
                // rounding outwards. On the edge's first and last row the end point bounds it
                // instead, as the edge goes no further.
                const double rel = static_cast<double>(y - e.bottom.y);
                if (e.dx > 0 && y == e.top.y) {
                    lo = e.top.x;
                } else if (e.dx <= 0 && y == e.bottom.y) {
                    lo = e.bottom.x;
                } else if (e.dx > 0) {
                    lo = roundHalfDown(e.bottom.x + e.dx * (rel - 0.5));
                } else {
                    lo = roundHalfDown(e.bottom.x + e.dx * (rel + 0.5));
                }
                if (e.dx < 0 && y == e.top.y) {
                    hi = e.top.x;
                } else if (e.dx >= 0 && y == e.bottom.y) {
                    hi = e.bottom.x;
                } else if (e.dx < 0) {
                    hi = roundHalfUp(e.bottom.x + e.dx * (rel - 0.5));
                } else {
                    hi = roundHalfUp(e.bottom.x + e.dx * (rel + 0.5));
                }
            }
            const auto rowBegin = snaps.begin() + static_cast<std::ptrdiff_t>(k);
            const auto rowStop = snaps.begin() + static_cast<std::ptrdiff_t>(rowEnd);
            const auto byX = [](const WidePoint& s, std::int32_t x) { return s.x < x; };
            // The stretch is cut to the part between start and end, and walked in the direction of
            // travel. Inserting in the other direction would make the ring double back on itself.
            if (start.x > end.x) {
                lo = std::max(lo, end.x);
                hi = std::min(hi, start.x);
                // From the right: the points at most hi, down to lo.
                auto j =
                    std::upper_bound(rowBegin, rowStop, hi, [](std::int32_t x, const WidePoint& s) { return x < s.x; });
                while (j != rowBegin) {
                    --j;
                    chargeWork(1);
                    if (j->x < lo) {
                        break;
                    }
                    if (*j != end) {
                        chargeWork(ringWalkWork);
                        insertAtEnd(c, *j);
                    }
                }
            } else {
                lo = std::max(lo, start.x);
                hi = std::min(hi, end.x);
                for (auto j = std::lower_bound(rowBegin, rowStop, lo, byX); j != rowStop; ++j) {
                    chargeWork(1);
                    if (j->x > hi) {
                        break;
                    }
                    if (*j != end) {
                        chargeWork(ringWalkWork);
                        insertAtEnd(c, *j);
                    }
                }
            }
        }
    }

    // Rings stay with the place in the list rather than with the chain. When the chains change
    // places they exchange rings and sides, so two rings touch at the point instead of running
    // through each other. If c1 is the left end of ring A and c2 the right end of ring B, c2
    // carries on A's left end and c1 B's right end.
    void crossChains(EdgeChain& c1, EdgeChain& c2, WidePoint p) {
        if (c1.ring && c2.ring) {
            givePoint(c1, p);
            givePoint(c2, p);
        } else if (c1.ring) {
            givePoint(c1, p);
            c2.lastPoint = p;
        } else if (c2.ring) {
            c1.lastPoint = p;
            givePoint(c2, p);
        } else {
            // Neither chain has a ring, so the crossing starts one, and openRingAt has set the
            // sides already. Exchanging them afterwards would reverse them.
            openRingAt(c1, c2, p);
            return;
        }
        std::swap(c1.side, c2.side);
        std::swap(c1.ring, c2.ring);
    }

    void openRingAt(EdgeChain& c1, EdgeChain& c2, WidePoint p) {
        // Decides which chain lies on the left above the point. As y falls, x changes by -dx per
        // row, so the larger dx leads left: with 1 and -1, one row up the offsets are -1 and +1.
        // The left chain creates the ring, and the other shares it and takes over the start point
        // by hand.
        if (c2.edge().horizontal() || c1.edge().dx > c2.edge().dx) {
            givePoint(c1, p);
            c2.lastPoint = p;
            c2.ring = c1.ring;
            c1.side = ChainSide::Left;
            c2.side = ChainSide::Right;
        } else {
            givePoint(c2, p);
            c1.lastPoint = p;
            c1.ring = c2.ring;
            c1.side = ChainSide::Right;
            c2.side = ChainSide::Left;
        }
    }

    void closeRingsAt(EdgeChain& c1, EdgeChain& c2, WidePoint p) {
        // Both paths must be snapped while the chains still have their rings. The meeting point is
        // added through c1 alone, so it does not appear twice where the ends join.
        snapAlongPath(c2, p);
        givePoint(c1, p);
        if (c1.ring == c2.ring) {
            c1.ring = nullptr;
            c2.ring = nullptr;
        } else if (c1.ring->index < c2.ring->index) {
            joinRings(c1, c2);
        } else {
            joinRings(c2, c1);
        }
    }

    // Follows the parent links upwards; a ring does not count as its own descendant.
    static bool isDescendant(const OutputRing* r, const OutputRing* ancestor) {
        for (const OutputRing* p = r->parent; p; p = p->parent) {
            if (p == ancestor) {
                return true;
            }
        }
        return false;
    }

    // Prefers the larger y, then the smaller x. On the same point a ring of a single vertex loses,
    // having no edges to compare; otherwise the slopes at the vertex decide. Bottoms are searched
    // for once and kept in the ring until a join clears them.
    OutputRing* lowerRing(OutputRing* r1, OutputRing* r2) {
        if (!r1->bottom) {
            r1->bottom = bottomVertex(r1->first);
        }
        if (!r2->bottom) {
            r2->bottom = bottomVertex(r2->first);
        }
        const RingVertex* b1 = r1->bottom;
        const RingVertex* b2 = r2->bottom;
        if (b1->y != b2->y) {
            return b1->y > b2->y ? r1 : r2;
        }
        if (b1->x != b2->x) {
            return b1->x < b2->x ? r1 : r2;
        }
        if (b1->next == b1) {
            return r2;
        }
        if (b2->next == b2) {
            return r1;
        }
        return firstIsBottom(b1, b2) ? r1 : r2;
    }

    void joinRings(EdgeChain& c1, EdgeChain& c2) {
        OutputRing* r1 = c1.ring;
        OutputRing* r2 = c2.ring;
        bool keepFirst;
        // If one ring lies inside the other, the outer one is kept, so the children moved below
        // cannot end up under a ring that hangs from the removed one.
        if (isDescendant(r1, r2)) {
            keepFirst = false;
        } else if (isDescendant(r2, r1)) {
            keepFirst = true;
        } else {
            keepFirst = lowerRing(r1, r2) == r1;
        }
        EdgeChain& keepChain = keepFirst ? c1 : c2;
        EdgeChain& removeChain = keepFirst ? c2 : c1;
        OutputRing* keep = keepChain.ring;
        OutputRing* remove = removeChain.ring;

        RingVertex* kf = keep->first;
        RingVertex* kl = kf->prev;
        RingVertex* rf = remove->first;
        RingVertex* rl = rf->prev;
        // The kept ring's vertices are its own already: only the joining
        // loop changes owner, walked while it is still a loop of its own.
        setLoopOwner(rf, keep);
        // The chains' sides tell which ends meet. Ends of the same side run against each other, so
        // the removed loop is reversed first: kept K1 K2 and removed R1 R2, both meeting at their
        // left ends, become R2 R1 K1 K2. If the kept ring met at its left end, first moves to the
        // removed ring's far end, which is now the open left end; otherwise first stays.
        if (keepChain.side == ChainSide::Left) {
            if (removeChain.side == ChainSide::Left) {
                reverseLoop(rf);
                linkVertices(rf, kf);
                linkVertices(kl, rl);
                keep->first = rl;
            } else {
                linkVertices(rl, kf);
                linkVertices(kl, rf);
                keep->first = rf;
            }
        } else if (removeChain.side == ChainSide::Right) {
            reverseLoop(rf);
            linkVertices(kl, rl);
            linkVertices(rf, kf);
        } else {
            linkVertices(kl, rf);
            linkVertices(rl, kf);
        }

        keep->bottom = nullptr;
        // Depths are read before the tree changes. Moved children must keep their odd or even
        // depth, or holes would turn into outer rings: with equal kinds they go under the kept
        // ring, otherwise beside it. If the kept ring is at depth 1 and the removed one at 0,
        // children at depth 1 go to the kept ring's parent and stay at depth 1.
        const bool keepHole = ringDepth(keep) % 2 == 1;
        const bool removeHole = ringDepth(remove) % 2 == 1;
        remove->first = nullptr;
        remove->bottom = nullptr;
        replaceRing(store_, keepHole == removeHole ? keep : keep->parent, remove);
        keep->invalidate();

        const ChainSide keepSide = keepChain.side;
        keepChain.ring = nullptr;
        removeChain.ring = nullptr;
        chargeWork(active_.size());
        // The removed ring's other end is still climbing on some chain. It takes the place of the
        // end just closed, hence the kept ring and the side keepChain had. Both joined chains were
        // cleared first so that they cannot be found here, and one match is enough as a ring has
        // two ends.
        for (EdgeChain* x : active_) {
            if (x && x->ring == remove) {
                x->ring = keep;
                x->side = keepSide;
                break;
            }
        }
    }

    std::vector<CrossingRecord> crossings_;
    std::vector<std::size_t> rowStarts_;  // where each row of snap points begins, and the end
};

}  // namespace

// Fills the store's snap points, which sweepRings reads, and uses their number as a first estimate
// for the vertex storage.
void collectSnapPoints(MinimaList& minima, RingStore& store) {
    SnapPointPass(minima, store).run();
    store.allVertices.reserve(store.snapPoints.size());
}

void sweepRings(MinimaList& minima, RingStore& store) {
    RingPass(minima, store).run();
}

// Takes a ring out of the tree and hands its children to target, where null stands for the top
// level. The ring object remains in the store, with a null first to show that it has no vertices.
void replaceRing(RingStore& store, OutputRing* target, OutputRing* ring) {
    RingList& targetList = store.childrenOf(target);
    for (std::size_t i = 0; i < ring->children.size(); ++i) {
        if (OutputRing* c = ring->children[i]) {
            c->parent = target;
            ring->children.release(i);
            linkIntoList(targetList, c);
        }
    }
    unlinkFromList(store.childrenOf(ring->parent), ring);
    ring->resetStats();
    ring->first = nullptr;
}

// Finds the vertex with the largest y, then the smallest x. The walk ends on returning to the best
// vertex so far, so after each improvement it goes once round from there. A later vertex on the
// same point, unless it is a direct neighbour, is remembered in d because the ring touches itself
// there.
RingVertex* bottomVertex(RingVertex* start) {
    RingVertex* b = start;
    RingVertex* d = nullptr;
    RingVertex* v = b->next;
    std::uint64_t steps = 0;
    while (v != b) {
        ++steps;
        if (v->y > b->y || (v->y == b->y && v->x < b->x)) {
            b = v;
            d = nullptr;
        } else if (v->at(*b) && v != b->next && v != b->prev) {
            d = v;
        }
        v = v->next;
    }
    chargeWork(ringWalkWork * steps);
    if (!d) {
        return b;
    }
    RingVertex* r = b;
    // Moves on from d through vertices on the same point, comparing slopes, until it is back at b.
    // As b lies on that point too, the inner loop is sure to stop.
    while (d != b) {
        if (!firstIsBottom(b, d)) {
            r = d;
        }
        do {
            d = d->next;
        } while (!d->at(*r));
    }
    return r;
}

// Decides between two vertices on the same point: a wins if one of its edges is at least as flat
// as both edges of b. Slopes 2 and 0.5 win against 1 and 0.3, but lose against 3 and 0.3.
bool firstIsBottom(const RingVertex* a, const RingVertex* b) {
    auto slopes = [](const RingVertex* v, double& p, double& n) {
        const RingVertex* pv = v->prev;
        // Neighbours on the same point have no direction, so they are skipped. The test against v
        // ends the search if the whole loop lies on one point.
        while (pv != v && pv->at(*v)) {
            pv = pv->prev;
        }
        const RingVertex* nv = v->next;
        while (nv != v && nv->at(*v)) {
            nv = nv->next;
        }
        p = slopeTo(v, pv);
        n = slopeTo(v, nv);
    };
    double pa, na, pb, nb;
    slopes(a, pa, na);
    slopes(b, pb, nb);
    // Both vertices have the same pair of slopes, so flatness cannot separate them and the sign of
    // the ring's area decides.
    if (nearlyEqual(std::max(pa, na), std::max(pb, nb)) && nearlyEqual(std::min(pa, na), std::min(pb, nb))) {
        std::size_t count;
        RingBox box;
        return ringArea(a, count, box) > 0.0;
    }
    return (greaterOrNear(pa, pb) && greaterOrNear(pa, nb)) || (greaterOrNear(na, pb) && greaterOrNear(na, nb));
}

}  // namespace vdr::geometry
