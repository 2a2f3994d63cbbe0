/*
 * Keeps output rings in a tree where parent and child have opposite orientation, and turns that
 * tree into polygons. rebuildRingTree sorts the rings by area, offers each one the smaller
 * enclosing rings first through a grid of boxes, and links it with reassignChild. Containment
 * rests on ringContainsRing, which walks the outer loop for a vertex of the inner one and falls
 * back to a point inside the inner ring when its vertices all lie on the outer boundary.
 * emitPolygons then reads the finished tree from the top level down. Walks and searches report
 * their cost through chargeWork.
 */
#include <vdr/geometry/ring_tree.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include <vdr/geometry/polygon_correction.hpp>
#include <vdr/geometry/ring_locator.hpp>

namespace vdr::geometry {

namespace {

// Enforces the alternation the tree depends on: a ring without a parent must not be a hole, and a
// ring with one must differ from it in orientation. It runs before a list is touched, so a throw
// leaves the tree as it was.
void checkOrientation(OutputRing* ring, OutputRing* parent, const char* message) {
    if ((!parent && ring->isHole()) || (parent && parent->isHole() == ring->isHole())) {
        throw std::runtime_error(message);
    }
}

}  // namespace

// Does no unlinking, so the ring must not be in a child list yet; reassignChild is the variant for
// a ring that already has a place.
void assignChild(RingStore& store, OutputRing* ring, OutputRing* parent) {
    checkOrientation(ring, parent, "Trying to assign a child that is the same orientation as the parent");
    linkIntoList(store.childrenOf(parent), ring);
    ring->parent = parent;
}

void reassignChild(RingStore& store, OutputRing* ring, OutputRing* parent) {
    checkOrientation(ring, parent, "Trying to re-assign a child that is the same orientation as the parent");
    // The old list is found through ring->parent, so this has to happen before the parent is
    // overwritten below. A null parent means the top-level list.
    unlinkFromList(store.childrenOf(ring->parent), ring);
    linkIntoList(store.childrenOf(parent), ring);
    ring->parent = parent;
}

// Moves those children of listOwner that lie inside ring under ring. Orientation is not tested
// here, so a contained child with the same orientation as ring makes reassignChild throw.
void adoptContainedChildren(RingStore& store, OutputRing* ring, OutputRing* listOwner,
                            const std::vector<OutputRing*>& excluded) {
    RingList& list = store.childrenOf(listOwner);
    // reassignChild nulls entries of this list, never moves them.
    chargeWork(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        OutputRing* c = list[i];
        if (!c || c == ring || std::find(excluded.begin(), excluded.end(), c) != excluded.end()) {
            continue;
        }
        if (ringContainsRing(c, ring)) {
            reassignChild(store, c, ring);
        }
    }
}

// Searches depth first, so the deepest ring that contains the given one becomes its parent. The
// recursion steps two levels at a time because grandchildren share the candidate's orientation,
// while its direct children have the same orientation as a ring that fits under it.
bool findParentInTree(RingStore& store, OutputRing* ring, OutputRing* candidate) {
    chargeWork(candidate->children.size() + 1);
    for (std::size_t i = 0; i < candidate->children.size(); ++i) {
        OutputRing* child = candidate->children[i];
        if (!child) {
            continue;
        }
        chargeWork(child->children.size());
        for (std::size_t j = 0; j < child->children.size(); ++j) {
            OutputRing* grandchild = child->children[j];
            if (grandchild && findParentInTree(store, ring, grandchild)) {
                return true;
            }
        }
    }
    // Reached only when no ring further down took it, so candidate is the closest fit on this
    // branch.
    if (ringContainsRing(ring, candidate)) {
        reassignChild(store, ring, candidate);
        return true;
    }
    return false;
}

namespace {

// The rings placed so far, by the grid cells their boxes overlap: a ring can
// only contain a box whose corner lies in one of its cells. Rings over many
// cells are kept apart and always offered.
class PlacedRingGrid {
public:
    // Uses about one cell per ring: 100 rings give a 10 by 10 grid, and the side never exceeds
    // 256.
    PlacedRingGrid(const RingBox& world, std::size_t rings)
        : world_(world),
          side_(std::clamp<std::int64_t>(std::int64_t(std::sqrt(double(rings))), 1, 256)),
          cells_(std::size_t(side_ * side_)) {
        // The added 1 keeps the largest coordinate in the last cell and the size above zero. A
        // world 4096 wide with 10 columns gets cells of 410, and 4096 / 410 is column 9. The
        // 64-bit difference is needed because two 32-bit coordinates can lie further apart than 32
        // bits can hold.
        cellWidth_ = (std::int64_t(world.maxX) - world.minX) / side_ + 1;
        cellHeight_ = (std::int64_t(world.maxY) - world.minY) / side_ + 1;
    }

    void add(std::size_t position, const RingBox& box) {
        const std::int64_t x0 = column(box.minX), x1 = column(box.maxX);
        const std::int64_t y0 = row(box.minY), y1 = row(box.maxY);
        // A box over 4 by 4 cells is still entered in each of them; one over 5 by 4 goes to the
        // wide list, which bounds the entries a single ring can cost.
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > 16) {
            wide_.push_back(position);
            return;
        }
        for (std::int64_t y = y0; y <= y1; ++y) {
            for (std::int64_t x = x0; x <= x1; ++x) {
                cells_[std::size_t(y * side_ + x)].push_back(position);
            }
        }
    }

    // Positions of the rings that may contain the box, nearest (highest) first.
    void candidates(const RingBox& box, std::vector<std::size_t>& out) const {
        // A box that holds the query also holds its minimum corner, so it was entered in this
        // corner's cell or in the wide list. add uses one or the other, so no position turns up
        // twice.
        const auto& cell = cells_[std::size_t(row(box.minY) * side_ + column(box.minX))];
        out.clear();
        out.insert(out.end(), cell.begin(), cell.end());
        out.insert(out.end(), wide_.begin(), wide_.end());
        chargeWork(out.size() + 1);
        // Positions follow the descending area order of rebuildRingTree, so the highest position
        // is the smallest ring placed so far.
        std::sort(out.begin(), out.end(), std::greater<>());
    }

private:
    std::int64_t column(std::int32_t x) const {
        return std::clamp<std::int64_t>((std::int64_t(x) - world_.minX) / cellWidth_, 0, side_ - 1);
    }
    std::int64_t row(std::int32_t y) const {
        return std::clamp<std::int64_t>((std::int64_t(y) - world_.minY) / cellHeight_, 0, side_ - 1);
    }

    RingBox world_;
    std::int64_t side_;
    std::int64_t cellWidth_ = 1;
    std::int64_t cellHeight_ = 1;
    std::vector<std::vector<std::size_t>> cells_;
    std::vector<std::size_t> wide_;
};

}  // namespace

// Because parents are larger than their children, one pass over the rings by falling area is
// enough: each possible parent is placed before its children look for it. With an outer ring of
// area 100, a hole of 64 and an island of 16 nested in turn, the island is offered the hole first
// and stops there.
void rebuildRingTree(RingStore& store) {
    std::vector<std::pair<OutputRing*, double>> sorted;
    sorted.reserve(store.rings.size());
    for (OutputRing& r : store.rings) {
        sorted.emplace_back(&r, r.first ? std::fabs(r.area()) : 0.0);
    }
    // Rings without vertices go last, whatever their area entry. The stable sort keeps rings of
    // equal area in store order, so the result does not depend on the sort's internals.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if ((a.first->first != nullptr) != (b.first->first != nullptr)) {
            return a.first->first != nullptr;
        }
        return a.second > b.second;
    });
    // Every box lies within the box of all rings.
    RingBox world{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
                  std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()};
    for (const auto& [r, area] : sorted) {
        if (r->first) {
            const RingBox& b = r->box();
            world = {std::min(world.minX, b.minX), std::min(world.minY, b.minY), std::max(world.maxX, b.maxX),
                     std::max(world.maxY, b.maxY)};
        }
    }
    // Without a single ring that has vertices the box is still inside out, and the grid would
    // compute negative cell sizes from it.
    if (world.minX > world.maxX) {
        world = RingBox{};
    }
    PlacedRingGrid grid(world, sorted.size());
    std::vector<std::size_t> candidates;
    // A ring offered to many others (a large outer ring with many holes)
    // gets an index over its edges once it has been walked a few times; the
    // loops do not change while the tree is rebuilt.
    constexpr std::uint32_t walksBeforeIndex = 4;
    constexpr std::size_t verticesWorthIndex = 64;
    std::vector<std::uint32_t> walks(sorted.size(), 0);
    std::vector<std::unique_ptr<RingLocator>> locators(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        OutputRing* r = sorted[i].first;
        if (!r->first) {
            continue;
        }
        if (r->count() < 3 || r->area() == 0.0) {
            removeRingWithVertices(store, r);
            continue;
        }
        r->corrected = true;
        bool placed = false;
        // The rings before it, nearest first: only those whose box may hold
        // its box can contain it, which the grid offers.
        grid.candidates(r->box(), candidates);
        for (const std::size_t j : candidates) {
            chargeWork(1);
            OutputRing* candidate = sorted[j].first;
            // Rings of the same orientation are passed over even if they contain this one, since
            // reassignChild would throw for them.
            if (!candidate->first || candidate->isHole() == r->isHole()) {
                continue;
            }
            if (!ringMayContainRing(r, candidate)) {
                continue;
            }
            // The counter rises only while there is no locator, so the fifth walk of a ring with
            // at least 64 vertices builds the index, and later tests reuse it.
            if (!locators[j] && ++walks[j] > walksBeforeIndex && candidate->count() >= verticesWorthIndex) {
                locators[j] = std::make_unique<RingLocator>(candidate->first->next);
            }
            const bool contains =
                locators[j] ? ringContainsRing(r, candidate, *locators[j]) : ringContainsRing(r, candidate);
            if (contains) {
                // The candidates come smallest first, so the first one that contains the ring is
                // its direct parent and the search can stop.
                reassignChild(store, r, candidate);
                placed = true;
                break;
            }
        }
        // Entered after its own search, so a ring is never offered to itself and the grid holds
        // only earlier positions.
        grid.add(i, r->box());
        if (!placed) {
            // An outer ring without a container belongs at the top level, but a hole must lie in
            // something.
            if (r->isHole()) {
                throw std::runtime_error("Could not properly place hole to a parent.");
            }
            reassignChild(store, r, nullptr);
        }
    }
}

namespace {

// Counts crossings of a ray from p towards larger x, flipping inside at each one. Boundary hits
// return at once, so the parity matters only for points off the ring.
PointLocation walkIntegerPoint(WidePoint p, const RingVertex* start, std::uint64_t& steps) {
    bool inside = false;
    const RingVertex* q = start;
    do {
        const RingVertex* n = q->next;
        // On the boundary means at vertex n, or on a horizontal edge with p between its ends. An
        // edge's start vertex is covered when the previous edge ends there.
        if (n->y == p.y && (n->x == p.x || (q->y == p.y && (n->x > p.x) == (q->x < p.x)))) {
            return PointLocation::OnBoundary;
        }
        // A vertex level with p counts as above it, so a ray through a vertex is counted once
        // where the ring passes through and not at all, or twice, where it turns back.
        if ((q->y < p.y) != (n->y < p.y)) {
            const bool qRight = q->x >= p.x;
            const bool nRight = n->x > p.x;
            if (qRight && nRight) {
                inside = !inside;
            } else if (qRight != nRight) {
                // One end lies right of p and the other does not, so the sign of the cross product
                // decides. For p (1,1) and the edge (4,0) to (0,4), d is 3*3 - (-1)*(-1) = 8 and
                // the edge rises, so it is crossed to the right, at x = 3.
                const double d = static_cast<double>(q->x - p.x) * static_cast<double>(n->y - p.y) -
                                 static_cast<double>(n->x - p.x) * static_cast<double>(q->y - p.y);
                if (d == 0.0) {
                    return PointLocation::OnBoundary;
                }
                if ((d > 0) == (n->y > q->y)) {
                    inside = !inside;
                }
            }
        }
        q = n;
        ++steps;
    } while (q != start);
    return inside ? PointLocation::Inside : PointLocation::Outside;
}

// The same ray count for fractional points, with nearlyEqual in place of exact comparison wherever
// a boundary hit is decided.
PointLocation walkPoint(double px, double py, const RingVertex* start, std::uint64_t& steps) {
    bool inside = false;
    const RingVertex* q = start;
    do {
        const RingVertex* n = q->next;
        const double qx = q->x, qy = q->y, nx = n->x, ny = n->y;
        if (nearlyEqual(ny, py) && (nearlyEqual(nx, px) || (nearlyEqual(qy, py) && (nx > px) == (qx < px)))) {
            return PointLocation::OnBoundary;
        }
        if ((qy < py) != (ny < py)) {
            const bool qRight = qx > px || nearlyEqual(qx, px);
            const bool nRight = nx > px;
            if (qRight && nRight) {
                inside = !inside;
            } else if (qRight != nRight) {
                const double d = (qx - px) * (ny - py) - (nx - px) * (qy - py);
                if (nearlyEqual(d, 0.0)) {
                    return PointLocation::OnBoundary;
                }
                if ((d > 0) == (ny > qy)) {
                    inside = !inside;
                }
            }
        }
        q = n;
        ++steps;
    } while (q != start);
    return inside ? PointLocation::Inside : PointLocation::Outside;
}

}  // namespace

// The walks count their steps locally and charge them once.
PointLocation locateIntegerPoint(WidePoint p, const RingVertex* start) {
    std::uint64_t steps = 0;
    const PointLocation l = walkIntegerPoint(p, start, steps);
    chargeWork(ringWalkWork * steps);
    return l;
}

PointLocation locatePoint(double px, double py, const RingVertex* start) {
    std::uint64_t steps = 0;
    const PointLocation l = walkPoint(px, py, start, steps);
    chargeWork(ringWalkWork * steps);
    return l;
}

// Decides containment when the inner ring's vertices give no answer because they all touch the
// outer boundary. It takes the centre of a corner triangle that lies inside the inner ring and
// locates that point in the outer ring.
PointLocation locateByInteriorTriangle(const RingVertex* innerStart, const RingVertex* outerStart) {
    std::size_t count;
    RingBox box;
    const double area = ringArea(innerStart, count, box);
    const RingVertex* v = innerStart;
    do {
        const RingVertex* p = v->prev;
        const RingVertex* n = v->next;
        const std::int64_t c = static_cast<std::int64_t>(p->y - v->y) * (n->x - v->x) +
                               static_cast<std::int64_t>(n->y - v->y) * (v->x - p->x);
        // Tries corners whose turn has the opposite sign to the ring's area. A ring of zero area
        // matches neither case, so it ends in the throw below.
        if ((c < 0 && area > 0.0) || (c > 0 && area < 0.0)) {
            const double cx = static_cast<double>(static_cast<std::int64_t>(v->x) + p->x + n->x) / 3.0;
            const double cy = static_cast<double>(static_cast<std::int64_t>(v->y) + p->y + n->y) / 3.0;
            // Other parts of the ring may cut through the corner's triangle, so its centre has to
            // be confirmed as an interior point before it says anything about the outer ring.
            if (locatePoint(cx, cy, innerStart) == PointLocation::Inside) {
                return locatePoint(cx, cy, outerStart);
            }
        }
        v = n;
        chargeWork(1);
    } while (v != innerStart);
    throw std::runtime_error("Could not find a point within the polygon to test");
}

// outerStart may be null here, but ringMayContainRing rejects an outer ring without vertices
// before the callback can use it.
bool ringContainsRing(OutputRing* inner, OutputRing* outer) {
    const RingVertex* outerStart = outer->first ? outer->first->next : nullptr;
    return ringContainsRingWith(inner, outer, [outerStart](WidePoint p) { return locateIntegerPoint(p, outerStart); });
}

namespace {

// Follows prev, so the points come out in the reverse of the stored order. The ring must have
// vertices, and its coordinates must fit 16 bits.
TilePointList writeRing(const OutputRing* ring) {
    TilePointList out;
    const RingVertex* f = ring->first;
    const RingVertex* v = f;
    do {
        out.emplace_back(static_cast<std::int16_t>(v->x), static_cast<std::int16_t>(v->y));
        v = v->prev;
    } while (v != f);
    // Closes the ring by repeating its first point, as the loop stops before reaching it again.
    out.push_back(out.front());
    return out;
}

// Each ring of the list opens a polygon with its direct children as holes; rings inside those
// holes start polygons of their own.
void emitList(const RingList& list, std::vector<GeometryCollection>& polygons) {
    for (const OutputRing* r : list) {
        if (!r || !r->first) {
            continue;
        }
        GeometryCollection& polygon = polygons.emplace_back();
        polygon.push_back(writeRing(r));
        for (const OutputRing* c : r->children) {
            if (c && c->first) {
                polygon.push_back(writeRing(c));
            }
        }
        // Kept apart from the loop above because the recursion appends to polygons, which can move
        // its elements and leave the polygon reference dangling. It must not be used from here on.
        for (const OutputRing* c : r->children) {
            if (c && !c->children.empty()) {
                emitList(c->children, polygons);
            }
        }
    }
}

}  // namespace

std::vector<GeometryCollection> emitPolygons(RingStore& store) {
    std::vector<GeometryCollection> polygons;
    emitList(store.topLevel, polygons);
    return polygons;
}

}  // namespace vdr::geometry
