/*
 * Cuts a polygon with holes into triangles by clipping ears, and returns them as triples of point
 * indices counted across the rings in input order. The outer ring and the holes become circular
 * lists of opposite winding, the holes are joined to the outer ring by bridges, and a stack of
 * clipping tasks works through the result. A ring that stops yielding ears is retried after
 * stronger repairs, ending with a split in two. Larger inputs also keep their nodes in a list
 * sorted by z-order code, which narrows the search around an ear.
 */
#include <vdr/renderer/buckets/ear_clip_triangulator.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vdr {

// One corner of a ring. prev and next form the circular ring; zPrev and zNext form a separate,
// open list in code order. Bridges and splits duplicate corners, so two nodes can carry the same
// index.
struct EarClipTriangulator::Node {
    std::uint32_t index = 0;
    double x = 0;
    double y = 0;
    Node* prev = nullptr;
    Node* next = nullptr;
    // Zero means not computed yet; a corner whose code really is 0 is just computed again.
    std::uint32_t z = 0;
    Node* zPrev = nullptr;
    Node* zNext = nullptr;
    // Set for a hole of a single point, which would otherwise count as redundant and be dropped.
    bool pinned = false;
};

// One pending clipEars call; deep splits run from this list instead of the
// call stack, in the order the calls would have run.
struct EarClipTriangulator::Task {
    Node* ear;
    // How much repair the ring has had: 0 none, 1 redundant points dropped, 2 local crossings cut
    // as well.
    int pass;
};

namespace {

// Twice the signed area of the triangle. Rings are linked so that a corner sticking out of the
// polygon is negative: (0,0), (1,0), (1,1) gives -1. Zero means the points are collinear, positive
// a corner that bends inward.
template <typename N>
double area(const N* p, const N* q, const N* r) {
    return (q->y - p->y) * (r->x - q->x) - (q->x - p->x) * (r->y - q->y);
}

template <typename N>
bool samePoint(const N* a, const N* b) {
    return a->x == b->x && a->y == b->y;
}

// Points on the edges count as inside. The corners must be in the order that makes area negative;
// with the opposite winding an inner point fails all three tests.
bool inTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
    return (cx - px) * (ay - py) - (ax - px) * (cy - py) >= 0 && (ax - px) * (by - py) - (bx - px) * (ay - py) >= 0 &&
           (bx - px) * (cy - py) - (cx - px) * (by - py) >= 0;
}

template <typename N>
bool inTriangle(const N* a, const N* b, const N* c, const N* p) {
    return inTriangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y);
}

// Tells whether the line from a towards b starts out into the polygon. At a corner that sticks
// out, b must be on the inner side of both edges; at one that bends inward, one of them is enough.
template <typename N>
bool insideCorner(const N* a, const N* b) {
    return area(a->prev, a, a->next) < 0 ? area(a, b, a->next) >= 0 && area(a, a->prev, b) >= 0
                                         : area(a, b, a->prev) < 0 || area(a, a->next, b) < 0;
}

template <typename N>
bool cornerContainsCorner(const N* m, const N* p) {
    return (area(m->prev, m, p->prev) < 0 || area(p->prev, m, m->next) < 0) &&
           (area(m->prev, m, p->next) < 0 || area(p->next, m, m->next) < 0);
}

template <typename N>
bool liesOnSegment(const N* p, const N* q, const N* r) {
    return q->x <= std::max(p->x, r->x) && q->x >= std::min(p->x, r->x) && q->y <= std::max(p->y, r->y) &&
           q->y >= std::min(p->y, r->y);
}

int sign(double v) {
    return (v > 0) - (v < 0);
}

template <typename N>
bool segmentsCross(const N* p1, const N* q1, const N* p2, const N* q2) {
    const int o1 = sign(area(p1, q1, p2));
    const int o2 = sign(area(p1, q1, q2));
    const int o3 = sign(area(p2, q2, p1));
    const int o4 = sign(area(p2, q2, q1));
    if (o1 != o2 && o3 != o4) {
        return true;
    }
    // Collinear points give a zero sign, so touching and overlapping segments are caught here by
    // their bounding ranges.
    return (o1 == 0 && liesOnSegment(p1, p2, q1)) || (o2 == 0 && liesOnSegment(p1, q2, q1)) ||
           (o3 == 0 && liesOnSegment(p2, p1, q2)) || (o4 == 0 && liesOnSegment(p2, q1, q2));
}

template <typename N>
bool diagonalCrossesRing(const N* a, const N* b) {
    const N* p = a;
    do {
        // Edges that end at a or b touch the diagonal by nature and are skipped. The test is on
        // index, so that duplicates of those corners made by earlier splits are skipped too.
        if (p->index != a->index && p->next->index != a->index && p->index != b->index && p->next->index != b->index &&
            segmentsCross(p, p->next, a, b)) {
            return true;
        }
        p = p->next;
    } while (p != a);
    return false;
}

template <typename N>
bool midpointInside(const N* a, const N* b) {
    const N* p = a;
    bool inside = false;
    const double px = (a->x + b->x) * 0.5;
    const double py = (a->y + b->y) * 0.5;
    do {
        // Even-odd test with a ray towards larger x. Comparing with > at both ends counts a corner
        // exactly at the ray's height for one side only, so passing through it flips the result
        // correctly.
        if (((p->y > py) != (p->next->y > py)) && p->next->y != p->y &&
            (px < (p->next->x - p->x) * (py - p->y) / (p->next->y - p->y) + p->x)) {
            inside = !inside;
        }
        p = p->next;
    } while (p != a);
    return inside;
}

template <typename N>
bool isSplitDiagonal(const N* a, const N* b) {
    if (a->next->index == b->index || a->prev->index == b->index || diagonalCrossesRing(a, b)) {
        return false;
    }
    // Either the diagonal runs inside the polygon at both ends and in the middle, without being
    // degenerate, or the two corners coincide and both bend inward, which separates a ring that
    // touches itself.
    return (insideCorner(a, b) && insideCorner(b, a) && midpointInside(a, b) &&
            (area(a->prev, a, b->prev) != 0 || area(a, b->prev, b) != 0)) ||
           (samePoint(a, b) && area(a->prev, a, a->next) > 0 && area(b->prev, b, b->next) > 0);
}

// The removed node keeps its own prev and next, and callers rely on that to step on from it. The z
// list is mended too, so it stays usable between passes without being sorted again.
template <typename N>
void unlinkNode(N* p) {
    p->next->prev = p->prev;
    p->prev->next = p->next;
    if (p->zPrev) {
        p->zPrev->zNext = p->zNext;
    }
    if (p->zNext) {
        p->zNext->zPrev = p->zPrev;
    }
}

// Removes duplicate and collinear points. After a removal the walk goes on until a full lap finds
// nothing more, since one removal can make a neighbour redundant. Without an end it covers the
// whole ring. The start may itself be removed; the returned node is still linked.
template <typename N>
N* dropRedundantPoints(N* start, N* end = nullptr) {
    if (!start) {
        return start;
    }
    if (!end) {
        end = start;
    }
    N* p = start;
    bool again = false;
    do {
        again = false;
        if (!p->pinned && (samePoint(p, p->next) || area(p->prev, p, p->next) == 0)) {
            unlinkNode(p);
            p = end = p->prev;
            if (p == p->next) {
                return end;
            }
            again = true;
        } else {
            p = p->next;
        }
    } while (again || p != end);
    return end;
}

// Moves the bits of a 16-bit value to the even positions, leaving gaps for a second value: binary
// 11 becomes 0101.
std::uint32_t spread(std::uint32_t v) {
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}

// Bottom-up merge sort of the z list; equal codes keep their order.
template <typename N>
void sortZList(N* list) {
    std::size_t inSize = 1;
    std::size_t merges = 0;
    do {
        N* p = list;
        list = nullptr;
        N* tail = nullptr;
        merges = 0;
        while (p) {
            ++merges;
            N* q = p;
            std::size_t pSize = 0;
            for (std::size_t i = 0; i < inSize; ++i) {
                ++pSize;
                q = q->zNext;
                if (!q) {
                    break;
                }
            }
            std::size_t qSize = inSize;
            while (pSize > 0 || (qSize > 0 && q)) {
                N* e = nullptr;
                // Taking from the left run on equal codes is what keeps the sort stable.
                if (pSize != 0 && (qSize == 0 || !q || p->z <= q->z)) {
                    e = p;
                    p = p->zNext;
                    --pSize;
                } else {
                    e = q;
                    q = q->zNext;
                    --qSize;
                }
                if (tail) {
                    tail->zNext = e;
                } else {
                    list = e;
                }
                e->zPrev = tail;
                tail = e;
            }
            p = q;
        }
        tail->zNext = nullptr;
        inSize *= 2;
    } while (merges > 1);
}

}  // namespace

EarClipTriangulator::EarClipTriangulator() = default;
EarClipTriangulator::~EarClipTriangulator() = default;

// Frees every node, so no node pointer may outlive this call. Setting used to the block size makes
// the next newNode allocate a block.
void EarClipTriangulator::resetPool(std::size_t size) {
    blocks.clear();
    blockSize = std::max<std::size_t>(size, 1);
    used = blockSize;
}

// A full pool gets another block instead of growing the old one, so the pointers that link
// existing nodes stay valid.
EarClipTriangulator::Node* EarClipTriangulator::newNode(std::uint32_t index, double x, double y) {
    if (blocks.empty() || used == blockSize) {
        blocks.push_back(std::make_unique<Node[]>(blockSize));
        used = 0;
    }
    Node* node = &blocks.back()[used++];
    node->index = index;
    node->x = x;
    node->y = y;
    return node;
}

// Joins a to b in both directions by duplicating the two corners. Within one ring this gives two
// rings, one through a and one through the returned copy of b; between two rings it merges them
// into one.
EarClipTriangulator::Node* EarClipTriangulator::splitRing(Node* a, Node* b) {
    Node* a2 = newNode(a->index, a->x, a->y);
    Node* b2 = newNode(b->index, b->x, b->y);
    Node* an = a->next;
    Node* bp = b->prev;
    a->next = b;
    b->prev = a;
    a2->next = an;
    an->prev = a2;
    b2->next = a2;
    a2->prev = b2;
    bp->next = b2;
    b2->prev = bp;
    return b2;
}

EarClipTriangulator::Node* EarClipTriangulator::linkRing(const TilePointList& ring, bool clockwise) {
    const std::size_t n = ring.size();
    if (n == 0) {
        return nullptr;
    }
    double sum = 0;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        // The sign of the sum gives the winding: (0,0), (1,0), (1,1), (0,1) sums to 2, so it is
        // linked as given when clockwise is asked for and backwards otherwise.
        sum += (double(ring[j].x) - double(ring[i].x)) * (double(ring[i].y) + double(ring[j].y));
    }
    Node* last = nullptr;
    auto insert = [&](std::size_t i) {
        Node* p = newNode(vertices + std::uint32_t(i), ring[i].x, ring[i].y);
        if (!last) {
            p->prev = p;
            p->next = p;
        } else {
            p->next = last->next;
            p->prev = last;
            last->next->prev = p;
            last->next = p;
        }
        last = p;
    };
    if (clockwise == (sum > 0)) {
        for (std::size_t i = 0; i < n; ++i) {
            insert(i);
        }
    } else {
        for (std::size_t i = n; i-- > 0;) {
            insert(i);
        }
    }
    // A ring that repeats its first point at the end loses one of the two. The count below still
    // includes it, which keeps later indices in line with the input.
    if (samePoint(last, last->next)) {
        Node* next = last->next;
        unlinkNode(last);
        last = next;
    }
    vertices += std::uint32_t(n);
    return last;
}

EarClipTriangulator::Node* EarClipTriangulator::mergeHoles(const GeometryCollection& rings, Node* outer) {
    std::vector<Node*> queue;
    for (std::size_t i = 1; i < rings.size(); ++i) {
        Node* list = linkRing(rings[i], false);
        if (!list) {
            continue;
        }
        if (list == list->next) {
            list->pinned = true;
        }
        Node* leftmost = list;
        Node* p = list;
        do {
            if (p->x < leftmost->x || (p->x == leftmost->x && p->y < leftmost->y)) {
                leftmost = p;
            }
            p = p->next;
        } while (p != list);
        queue.push_back(leftmost);
    }
    // Going from left to right lets a hole bridge to holes already merged on its left, which are
    // part of the outer ring by then.
    std::stable_sort(queue.begin(), queue.end(), [](const Node* a, const Node* b) { return a->x < b->x; });
    for (Node* hole : queue) {
        if (Node* bridge = findBridge(hole, outer)) {
            Node* b = splitRing(bridge, hole);
            dropRedundantPoints(b, b->next);
        }
        outer = dropRedundantPoints(outer, outer->next);
    }
    return outer;
}

// Looks left from the hole's leftmost point for a corner of the outer ring that it can be joined
// to without crossing an edge; null when no edge lies that way.
EarClipTriangulator::Node* EarClipTriangulator::findBridge(const Node* hole, Node* outer) {
    Node* p = outer;
    const double hx = hole->x;
    const double hy = hole->y;
    double qx = -std::numeric_limits<double>::infinity();
    Node* m = nullptr;
    do {
        if (hy <= p->y && hy >= p->next->y && p->next->y != p->y) {
            const double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
            if (x <= hx && x > qx) {
                qx = x;
                if (x == hx) {
                    if (hy == p->y) {
                        return p;
                    }
                    if (hy == p->next->y) {
                        return p->next;
                    }
                }
                // Keeps the left end of the nearest edge hit so far as the candidate.
                m = p->x < p->next->x ? p : p->next;
            }
        }
        p = p->next;
    } while (p != outer);

    if (!m) {
        return nullptr;
    }
    if (hx == qx) {
        return m;
    }

    const Node* stop = m;
    const double mx = m->x;
    const double my = m->y;
    double tanMin = std::numeric_limits<double>::infinity();
    p = m;
    do {
        // Corners inside the triangle of hole point, hit point and candidate may block the view.
        // Of these, the one at the smallest angle to the ray wins. The order of the first and last
        // corners depends on hy < my, to keep the winding that inTriangle needs.
        if (hx >= p->x && p->x >= mx && hx != p->x &&
            inTriangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, p->x, p->y) && insideCorner(p, hole)) {
            const double tan = std::fabs(hy - p->y) / (hx - p->x);
            if (tan < tanMin || (tan == tanMin && (p->x > m->x || cornerContainsCorner(m, p)))) {
                m = p;
                tanMin = tan;
            }
        }
        p = p->next;
    } while (p != stop);
    return m;
}

// Scales both offsets by the longer side of the bounds to 0..32767 and interleaves their bits, x
// in the even places. Cells 3 and 1 give 5 | 2 = 7.
std::uint32_t EarClipTriangulator::zCode(double x, double y) const {
    const auto ix = std::uint32_t(std::int32_t(invSize * ((x - minX) * 32767)));
    const auto iy = std::uint32_t(std::int32_t(invSize * ((y - minY) * 32767)));
    return spread(ix) | (spread(iy) << 1);
}

void EarClipTriangulator::buildZIndex(Node* start) {
    Node* p = start;
    do {
        if (p->z == 0) {
            p->z = zCode(p->x, p->y);
        }
        p->zPrev = p->prev;
        p->zNext = p->next;
        p = p->next;
    } while (p != start);
    start->prev->zNext = nullptr;
    start->zPrev = nullptr;
    // Afterwards start is no longer the head of the list. Nobody needs the head, because searches
    // go outwards from an ear.
    sortZList(start);
}

bool EarClipTriangulator::isEar(const Node* ear) const {
    const Node* a = ear->prev;
    const Node* b = ear;
    const Node* c = ear->next;
    if (area(a, b, c) >= 0) {
        return false;
    }
    for (const Node* p = c->next; p != a; p = p->next) {
        // A point that sticks out cannot block the ear without a neighbour that bends inward, so
        // those are skipped.
        if (inTriangle(a, b, c, p) && area(p->prev, p, p->next) >= 0) {
            return false;
        }
    }
    return true;
}

bool EarClipTriangulator::isEarIndexed(const Node* ear) const {
    const Node* a = ear->prev;
    const Node* b = ear;
    const Node* c = ear->next;
    if (area(a, b, c) >= 0) {
        return false;
    }
    // The code never falls when x or y grows, so whatever lies in the triangle's bounding box has
    // a code between those of its two extreme corners. The walks in both directions can stop
    // there.
    const std::uint32_t minZ = zCode(std::min({a->x, b->x, c->x}), std::min({a->y, b->y, c->y}));
    const std::uint32_t maxZ = zCode(std::max({a->x, b->x, c->x}), std::max({a->y, b->y, c->y}));
    auto blocks = [&](const Node* p) {
        return p != a && p != c && inTriangle(a, b, c, p) && area(p->prev, p, p->next) >= 0;
    };
    for (const Node* p = ear->zNext; p && p->z <= maxZ; p = p->zNext) {
        if (blocks(p)) {
            return false;
        }
    }
    for (const Node* p = ear->zPrev; p && p->z >= minZ; p = p->zPrev) {
        if (blocks(p)) {
            return false;
        }
    }
    return true;
}

void EarClipTriangulator::emit(const Node* a, const Node* b, const Node* c) {
    indices.push_back(a->index);
    indices.push_back(b->index);
    indices.push_back(c->index);
}

// Where the edges before and after a short edge cross, emits one triangle over the crossing and
// takes out the two corners of that edge.
EarClipTriangulator::Node* EarClipTriangulator::cutLocalCrossings(Node* start) {
    Node* p = start;
    do {
        Node* a = p->prev;
        Node* b = p->next->next;
        if (!samePoint(a, b) && segmentsCross(a, p, p->next, b) && insideCorner(a, b) && insideCorner(b, a)) {
            emit(a, p, b);
            unlinkNode(p);
            unlinkNode(p->next);
            p = start = b;
        }
        p = p->next;
    } while (p != start);
    return dropRedundantPoints(p);
}

void EarClipTriangulator::splitAndClip(Node* start, std::vector<Task>& tasks) {
    Node* a = start;
    do {
        for (Node* b = a->next->next; b != a->prev; b = b->next) {
            if (a->index != b->index && isSplitDiagonal(a, b)) {
                Node* c = splitRing(a, b);
                a = dropRedundantPoints(a, a->next);
                c = dropRedundantPoints(c, c->next);
                // Last in, first out: a's half is clipped before c's.
                tasks.push_back({c, 0});
                tasks.push_back({a, 0});
                return;
            }
        }
        // If no start corner gives a valid diagonal, no task is pushed and the rest of the ring
        // yields no triangles.
        a = a->next;
    } while (a != start);
}

void EarClipTriangulator::clipEars(Node* ear, int pass, std::vector<Task>& tasks) {
    if (!ear) {
        return;
    }
    // Later passes reuse the list. Rings from a split start again at pass 0, because their new
    // nodes are not in it.
    if (pass == 0 && hashing) {
        buildZIndex(ear);
    }
    Node* stop = ear;
    while (ear->prev != ear->next) {
        Node* prev = ear->prev;
        Node* next = ear->next;
        if (hashing ? isEarIndexed(ear) : isEar(ear)) {
            emit(prev, ear, next);
            unlinkNode(ear);
            // Skipping a corner after a clip spreads the cuts around the ring and gives fewer thin
            // triangles. The stop moves along, so giving up takes a full lap without an ear.
            ear = stop = next->next;
            continue;
        }
        ear = next;
        if (ear == stop) {
            if (pass == 0) {
                tasks.push_back({dropRedundantPoints(ear), 1});
            } else if (pass == 1) {
                tasks.push_back({cutLocalCrossings(dropRedundantPoints(ear)), 2});
            } else {
                splitAndClip(ear, tasks);
            }
            return;
        }
    }
}

std::vector<std::uint32_t> EarClipTriangulator::triangulate(const GeometryCollection& rings) {
    indices.clear();
    vertices = 0;
    if (rings.empty()) {
        return std::move(indices);
    }

    // More than 80 points in total turn the z list on: 80 leave the threshold at 0, 81 bring it to
    // -1. Counting ends there, so len can fall short; it only sizes the pool and the reservation.
    long threshold = 80;
    std::size_t len = 0;
    for (const TilePointList& ring : rings) {
        if (threshold < 0) {
            break;
        }
        threshold -= long(ring.size());
        len += ring.size();
    }
    hashing = threshold < 0;

    resetPool(len * 3 / 2);
    indices.reserve(len + rings.front().size());

    Node* outer = linkRing(rings.front(), true);
    // One or two points enclose no area, so the result is empty, holes included.
    if (!outer || outer->prev == outer->next) {
        resetPool(blockSize);
        return std::move(indices);
    }
    if (rings.size() > 1) {
        outer = mergeHoles(rings, outer);
    }

    if (hashing) {
        minX = maxX = outer->x;
        minY = maxY = outer->y;
        const Node* p = outer->next;
        do {
            minX = std::min(minX, p->x);
            minY = std::min(minY, p->y);
            maxX = std::max(maxX, p->x);
            maxY = std::max(maxY, p->y);
            p = p->next;
        } while (p != outer->next);
        // One scale for both axes, from the longer side. If all points coincide it is 0 and every
        // code is 0.
        invSize = std::max(maxX - minX, maxY - minY);
        invSize = invSize != 0 ? 1 / invSize : 0;
    }

    std::vector<Task> tasks{{outer, 0}};
    while (!tasks.empty()) {
        const Task task = tasks.back();
        tasks.pop_back();
        clipEars(task.ear, task.pass, tasks);
    }
    // The nodes are released before the result is moved out; the next call clears indices before
    // using it again.
    resetPool(blockSize);
    return std::move(indices);
}

}  // namespace vdr
