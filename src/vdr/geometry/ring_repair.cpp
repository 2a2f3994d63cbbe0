/*
 * Rewrites the rings of a store until a pass finds no live ring still waiting to be checked:
 * shared back-and-forth edges are cut out, rings are split where they meet themselves, and chains
 * of touching rings are re-joined into two loops. The passes share the store's position-sorted
 * vertex list, in which coincident vertices form runs. A vertex that leaves its loop stays in that
 * list with a null ring, so each pass tests the owner before using a vertex. Splitting and cutting
 * change next and prev links first, then bring owners and cached stats back in line with the
 * loops.
 */
#include <vdr/geometry/ring_repair.hpp>

#include <algorithm>
#include <cmath>
#include <list>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <vdr/geometry/correction_budget.hpp>
#include <vdr/geometry/ring_locator.hpp>
#include <vdr/geometry/ring_sweep.hpp>
#include <vdr/geometry/ring_tree.hpp>

namespace vdr::geometry {

namespace {

// Orders vertices by y descending, then x ascending, so (5,9) comes before (2,7) and that before
// (4,7). Coincident vertices become neighbours, which is what forEachRun relies on; among them,
// those of deeper rings come first. The depths are those at the time of the call and are not
// refreshed when the tree changes later.
void sortAllVertices(RingStore& store) {
    // Depths are worked out once per ring, as the comparator would otherwise climb the ancestors
    // at each comparison. The table is addressed by ring index, so each index must be below the
    // number of rings.
    std::vector<std::size_t> depth(store.rings.size());
    for (OutputRing& r : store.rings) {
        depth[r.index] = ringDepth(&r);
    }
    // A vertex without an owner counts as depth 0, so it sorts behind nested ones at its position.
    auto depthOf = [&](const RingVertex* v) { return v->ring ? depth[v->ring->index] : 0; };
    std::stable_sort(store.allVertices.begin(), store.allVertices.end(), [&](const RingVertex* a, const RingVertex* b) {
        if (a->y != b->y) {
            return a->y > b->y;
        }
        if (a->x != b->x) {
            return a->x < b->x;
        }
        return depthOf(a) > depthOf(b);
    });
}

// Calls f(begin, end) for every run of two or more vertices at one position.
template <typename F>
void forEachRun(const std::vector<RingVertex*>& all, F&& f) {
    // For positions A A B C C C the calls are f(0, 2) and f(3, 6); the lone B is passed over.
    std::size_t i = 0;
    while (i < all.size()) {
        std::size_t j = i + 1;
        // Dropping a vertex clears its links and owner but not its coordinates, so f may drop
        // vertices without disturbing the runs still to come.
        while (j < all.size() && all[j]->at(*all[i])) {
            ++j;
        }
        if (j - i >= 2) {
            f(i, j);
        }
        i = j;
    }
}

// Makes the direction of each loop agree with its nesting depth, since later passes tell holes
// from outer rings by the sign of the area. Loops of fewer than three vertices enclose nothing and
// are removed.
void fixOrientations(RingStore& store) {
    for (OutputRing& r : store.rings) {
        if (!r.first) {
            continue;
        }
        r.recompute();
        if (r.count() < 3) {
            removeRingWithVertices(store, &r);
            continue;
        }
        // Depth 0 is an outer ring, depth 1 a hole in it, depth 2 an outer ring inside that hole,
        // so odd depths must be holes.
        const bool odd = ringDepth(&r) % 2 == 1;
        if (odd != r.isHole()) {
            reverseLoop(r.first);
            // Reversing the loop flips the sign of its area, so the stats taken above no longer
            // hold.
            r.recompute();
        }
    }
}

// Takes v's next out of the loop.
void unlinkNext(RingVertex* v) {
    // The next vertex must not be v itself. In a loop of two, w->next is v, so v ends up linked to
    // itself, which callers test for as a ring shrunk to one point.
    RingVertex* w = v->next;
    v->next = w->next;
    w->next->prev = v;
    if (w->ring) {
        // Lowers only the cached count. That is enough because the vertex taken out lies at v's
        // position and adds no area.
        w->ring->vertexLeft();
        // The ring's entry point has to stay on its loop, so v takes over when the vertex leaving
        // was first.
        if (w->ring->first == w) {
            w->ring->first = v;
        }
    }
    w->ring = nullptr;
    w->next = nullptr;
    w->prev = nullptr;
}

// Mirror image of unlinkNext: the vertex before v leaves, under the same condition that it is not
// v and lies at v's position.
void unlinkPrev(RingVertex* v) {
    RingVertex* w = v->prev;
    v->prev = w->prev;
    w->prev->next = v;
    if (w->ring) {
        w->ring->vertexLeft();
        if (w->ring->first == w) {
            w->ring->first = v;
        }
    }
    w->ring = nullptr;
    w->next = nullptr;
    w->prev = nullptr;
}

// Leaves v as the only vertex at its position among its direct neighbours, or linked to itself if
// the whole loop lay there. It may drop a vertex the caller still holds, so callers check the
// other vertex's owner afterwards.
void unlinkNeighboursAtPosition(RingVertex* v) {
    while (v->next != v && v->next->at(*v)) {
        unlinkNext(v);
    }
    while (v->prev != v && v->prev->at(*v)) {
        unlinkPrev(v);
    }
}

// Drops v: it loses its owner and its previous-link; the walk can go on
// through its next-link.
void dropVertex(RingVertex* v) {
    // The link is cut only while it still leads to v, so a neighbour that was already joined
    // elsewhere keeps its new successor.
    if (v->prev && v->prev->next == v) {
        v->prev->next = nullptr;
    }
    v->prev = nullptr;
    v->ring = nullptr;
}

// Drops from start up to end (excluded), start always.
void dropRun(RingVertex* start, const RingVertex* end) {
    RingVertex* v = start;
    do {
        RingVertex* n = v->next;
        dropVertex(v);
        // The null test ends the walk where an earlier drop has cut the chain before end is
        // reached.
        v = n;
    } while (v && v != end);
}

// Handles two distinct coincident vertices with owners and tells whether anything changed, so that
// the caller starts the run again. Adjacent duplicates are thinned out first, because the test for
// a shared edge compares direct neighbours. False is returned only for vertices of different rings
// that share no edge walked in opposite directions.
bool processCollinearPair(RingStore& store, RingVertex* u, RingVertex* w) {
    if (u->ring == w->ring) {
        if (u->next == w) {
            unlinkNext(u);
            return true;
        }
        if (w->next == u) {
            unlinkPrev(u);
            return true;
        }
    }
    unlinkNeighboursAtPosition(u);
    // All of the loop lay at one position, so no ring is left.
    if (u->next == u) {
        removeRingWithVertices(store, u->ring);
        return true;
    }
    // The thinning around u may have dropped w when both were on one ring.
    if (!w->ring) {
        return true;
    }
    unlinkNeighboursAtPosition(w);
    if (w->next == w) {
        removeRingWithVertices(store, w->ring);
        return true;
    }
    if (!u->ring) {
        return true;
    }
    // One ring walks an edge forward and the other walks it back: with u going (0,0) to (5,0) and
    // w's loop coming (5,0) to (0,0), u->next matches w->prev. Such edges cancel.
    if (u->next->at(*w->prev) || u->prev->at(*w->next)) {
        if (u->ring == w->ring) {
            OutputRing* ring = u->ring;
            const auto [first, second] = cutCollinearStretch(findCollinearStretch(u, w));
            if (!first) {
                removeRing(store, ring);
                return true;
            }
            // Cutting a stretch out of a single loop can leave a loop on either side of it; the
            // second gets a ring of its own, which has no place in the tree until the tree is
            // rebuilt.
            if (second) {
                OutputRing& n = store.createRing();
                n.first = second;
                setLoopOwner(second, &n);
                n.recompute();
            }
            ring->first = first;
            ring->recompute();
            return true;
        }
        OutputRing* ru = u->ring;
        OutputRing* rw = w->ring;
        // Both areas are read before the cut, while the loops are still whole, as they decide
        // below which ring survives.
        const double au = ru->area();
        const double aw = rw->area();
        const auto [first, second] = cutCollinearStretch(findCollinearStretch(u, w));
        if (!first) {
            removeRing(store, ru);
            removeRing(store, rw);
            return true;
        }
        // The ring of larger absolute area lives on and takes over the joined loop; with areas 10
        // and -4 that is ru. On a tie it is rw.
        OutputRing* survivor = std::fabs(au) > std::fabs(aw) ? ru : rw;
        OutputRing* other = survivor == ru ? rw : ru;
        survivor->first = first;
        setLoopOwner(first, survivor);
        // Usually both ends lie on the one joined loop; a loop of its own at
        // the second end is left behind with the vertices it holds.
        if (second && second->ring != survivor) {
            survivor->strayLoops = true;
        }
        survivor->recompute();
        if (survivor->count() < 3) {
            removeRingWithVertices(store, survivor);
        }
        removeRing(store, other);
        return true;
    }
    // The vertices meet at a point without sharing an edge, so the loop crosses its own position
    // and is split there.
    if (u->ring == w->ring) {
        splitAtRepeatedPoint(store, u, w);
        return true;
    }
    return false;
}

// Compares each vertex of a run with the others at its position until no pair changes anything
// more. Owners are read again at each step, because handling one pair can drop vertices further
// along the run or u itself.
void mergeCollinearEdges(RingStore& store) {
    const auto& all = store.allVertices;
    forEachRun(all, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            RingVertex* u = all[i];
            if (!u->ring) {
                continue;
            }
            std::size_t j = begin;
            while (j < end && u->ring) {
                chargeWork(1);
                RingVertex* w = all[j];
                if (w == u || !w->ring) {
                    ++j;
                    continue;
                }
                // After a change u may have new neighbours or a new owner, so pairs that were left
                // alone before have to be compared again from the start of the run.
                j = processCollinearPair(store, u, w) ? begin : j + 1;
            }
        }
    });
}

using VertexPair = std::pair<RingVertex*, RingVertex*>;
using TouchMap = std::unordered_map<OutputRing*, std::list<VertexPair>>;
using LoopList = std::list<std::pair<OutputRing*, VertexPair>>;

// With a null parent this accepts exactly the top-level rings, as r itself must not be null.
bool isParentOrChild(const OutputRing* r, const OutputRing* parent) {
    return r == parent || r->parent == parent;
}

// Depth-first search through recorded touches for a chain of rings leading back to origin, staying
// among parent and its direct children. A ring must be left at another position than the one where
// it was entered. Steps are put at the front of loop as the recursion unwinds, so the finished
// list runs from the first ring searched to the one touching origin.
struct LoopSearch {
    TouchMap& touch;
    LoopList& loop;
    OutputRing* parent;
    OutputRing* origin;
    std::unordered_set<OutputRing*> visited;

    bool find(OutputRing* s, const RingVertex* orig, const RingVertex* prev) {
        auto found = touch.find(s);
        if (found == touch.end()) {
            visited.insert(s);
            return false;
        }
        auto& items = found->second;
        chargeWork(2 * items.size());
        // Looks for a direct link to origin before going deeper. Entries are pruned on the way
        // when a vertex was dropped, when the first vertex now belongs to another ring, or when
        // neither ring is a hole.
        for (auto it = items.begin(); it != items.end();) {
            OutputRing* r1 = it->first->ring;
            OutputRing* r2 = it->second->ring;
            if (!r1 || r1 != s || !r2 || (!r1->isHole() && !r2->isHole())) {
                it = items.erase(it);
                continue;
            }
            // The closing touch must differ both from the point where this ring was entered and
            // from the one where the search began; otherwise the rings meet in one point and
            // enclose nothing.
            if (r2 == origin && isParentOrChild(origin, parent) && !it->second->at(*prev) && !it->second->at(*orig)) {
                loop.emplace_front(s, *it);
                return true;
            }
            ++it;
        }
        // Marked before descending, so the recursion cannot return to s. This also keeps the list
        // walked below from being pruned by a deeper call.
        visited.insert(s);
        for (auto& item : items) {
            OutputRing* r = item.second->ring;
            if (!r || visited.count(r) || !isParentOrChild(r, parent) || r->area() == 0.0 || item.second->at(*prev)) {
                continue;
            }
            if (find(r, orig, item.second)) {
                loop.emplace_front(s, item);
                return true;
            }
        }
        return false;
    }
};

// Swaps the successors of two vertices. On two separate loops this joins them into one; on a
// single loop it splits it in two. As a and b coincide, no edge changes its course.
void exchangeNext(RingVertex* a, RingVertex* b) {
    RingVertex* an = a->next;
    RingVertex* bn = b->next;
    a->next = bn;
    bn->prev = a;
    b->next = an;
    an->prev = b;
}

// Both vertices must still have an owner.
bool involvesHole(const VertexPair& p) {
    return p.first->ring->isHole() || p.second->ring->isHole();
}

// Takes two coincident vertices of different rings, at least one of them a hole. The touch is
// recorded if it closes no chain; otherwise the chained rings are rewired into two loops, held by
// origin and a new ring, and the tree and the touch map are updated to match.
void processTouchingPair(RingStore& store, TouchMap& touch, RingVertex* a, RingVertex* b) {
    OutputRing* ra = a->ring;
    OutputRing* rb = b->ring;
    OutputRing *origin, *search, *parent;
    RingVertex *o1, *o2;
    // An outer ring becomes origin and is also the parent its holes must share. Between two holes,
    // the parent is the ring containing the first.
    if (!ra->isHole()) {
        origin = ra, search = rb, parent = ra, o1 = a, o2 = b;
    } else if (!rb->isHole()) {
        origin = rb, search = ra, parent = rb, o1 = b, o2 = a;
    } else {
        origin = ra, parent = ra->parent, search = rb, o1 = a, o2 = b;
    }
    // Only a ring touching its own direct child, or two children of one parent, can be part of a
    // chain.
    if (parent != search->parent) {
        return;
    }

    // First tries the shortest chain: a recorded touch of the same two rings at another position.
    // A touch at the same position sets found but leaves loop empty.
    LoopList loop;
    bool found = false;
    if (auto it = touch.find(search); it != touch.end()) {
        auto& items = it->second;
        chargeWork(items.size());
        for (auto i = items.begin(); i != items.end();) {
            if (!i->first->ring || !i->second->ring) {
                i = items.erase(i);
                continue;
            }
            if (i->second->ring == origin) {
                found = true;
                if (!i->second->at(*o1)) {
                    loop.emplace_back(search, *i);
                    break;
                }
            }
            ++i;
        }
    }
    // No direct second touch, so the chain is sought through other rings. The search ring is
    // marked as visited from the outset, which keeps the chain from passing through it twice.
    if (loop.empty()) {
        LoopSearch ls{touch, loop, parent, origin, {search}};
        if (auto it = touch.find(search); it != touch.end()) {
            chargeWork(it->second.size());
            for (auto& item : it->second) {
                OutputRing* r = item.second->ring;
                if (!r || r == search || item.second->at(*o2) || !isParentOrChild(r, parent) || r->area() == 0.0) {
                    continue;
                }
                if (ls.find(r, o2, item.second)) {
                    loop.emplace_front(search, item);
                    found = true;
                    break;
                }
            }
        }
    }
    // Stored under both rings, so that a later search can cross this touch from either side.
    if (!found) {
        touch[origin].emplace_back(o1, o2);
        touch[search].emplace_back(o2, o1);
        return;
    }
    // The two rings were already linked at this very position. Nothing is rewired; only a missing
    // entry on origin's side is filled in.
    if (loop.empty()) {
        bool linked = false;
        if (auto it = touch.find(origin); it != touch.end()) {
            for (const auto& item : it->second) {
                if (item.second->ring == search) {
                    linked = true;
                    break;
                }
            }
        }
        if (!linked) {
            touch[origin].emplace_back(o1, o2);
        }
        return;
    }

    // If the chain runs through the outer ring, that ring has to be origin, since the result is
    // then a split of the outer ring and not of a hole. The vertices are swapped along with it, so
    // each pair stays with its ring.
    if (origin->isHole()) {
        for (auto& entry : loop) {
            if (!entry.first->isHole()) {
                std::swap(entry.first, origin);
                std::swap(entry.second.first, o1);
                std::swap(entry.second.second, o2);
                break;
            }
        }
    }
    const bool hole = origin->isHole();
    // An outer ring splits off a piece, often a small one from a large ring:
    // the joined rings hold together exactly the vertices, edges and area the
    // two new loops hold, so only the shorter loop and the joined rings'
    // vertices need a walk when the origin keeps the longer loop.
    double joinedArea = 0.0;
    std::size_t joinedCount = 0;
    std::vector<RingVertex*> joinedVertices;
    const bool derived = !hole && origin->ownsOneLoop() && std::all_of(loop.begin(), loop.end(), [&](const auto& e) {
        return e.first != origin && e.first->ownsOneLoop();
    });
    if (derived) {
        joinedArea = origin->area();
        joinedCount = origin->count();
        for (auto& entry : loop) {
            OutputRing* e = entry.first;
            joinedArea += e->area();
            joinedCount += e->count();
            // Collected before the links are exchanged, because afterwards a walk from e->first
            // would follow the new loops.
            RingVertex* v = e->first;
            do {
                joinedVertices.push_back(v);
                v = v->next;
            } while (v != e->first);
        }
        chargeWork(ringWalkWork * joinedVertices.size());
    }
    // There is one exchange more than there are rings in loop. For a hole touching an outer ring
    // at P and Q, the exchange at P joins both into one loop and the one at Q splits that into
    // two.
    exchangeNext(o1, o2);
    for (auto& entry : loop) {
        exchangeNext(entry.second.first, entry.second.second);
    }

    OutputRing& n = store.createRing();
    // The loop origin now holds is a different one, so splitSelfTouchingRings has to look at it
    // again.
    origin->corrected = false;
    // Whether the new ring holds the longer loop of an outer ring's split.
    bool newIsLonger = false;
    const ShorterLoop shorter = derived ? walkShorterLoop(o1, o2) : ShorterLoop{};
    if (derived && !shorter.oneLoop) {
        origin->first = o2;
        n.first = o1;
        OutputRing* shortRing = shorter.isA ? &n : origin;
        OutputRing* longRing = shorter.isA ? origin : &n;
        newIsLonger = longRing == &n;
        shortRing->setStats(shorter.area, shorter.count, shorter.box);
        // Owners of the shorter loop are set first: the pass over joinedVertices below tells the
        // two loops apart by them.
        setLoopOwner(shortRing->first, shortRing);
        // With an outer ring of area 100 and 8 vertices, a hole of -10 and 4, and a shorter loop
        // of 30 and 5, the longer one has 100 - 10 - 30 = 60 and 12 - 5 = 7 vertices.
        const double longArea = joinedArea - shorter.area;
        const std::size_t longCount = joinedCount - shorter.count;
        if (newIsLonger) {
            // Every vertex changes owner: the walk finds the box on the way.
            RingBox box{n.first->x, n.first->y, n.first->x, n.first->y};
            RingVertex* v = n.first;
            do {
                v->ring = &n;
                box = {std::min(box.minX, v->x), std::min(box.minY, v->y), std::max(box.maxX, v->x),
                       std::max(box.maxY, v->y)};
                v = v->next;
            } while (v != n.first);
            chargeWork(ringWalkWork * longCount);
            n.setStats(longArea, longCount, box);
        } else {
            for (RingVertex* v : joinedVertices) {
                // Only vertices that came from the chained rings need this change of owner, and
                // those on the new ring must not be taken back. The origin's own loop is not
                // walked at all.
                if (v->ring != shortRing) {
                    v->ring = origin;
                }
            }
            origin->setAreaAndCount(longArea, longCount);
        }
    } else {
        std::size_t c1, c2;
        RingBox b1, b2;
        const double a1 = ringArea(o1, c1, b1);
        const double a2 = ringArea(o2, c2, b2);
        // Chained holes yield one loop that is still a hole, with negative area, and origin must
        // keep that one; the other goes to the new ring.
        if (hole && a1 < 0.0) {
            origin->first = o1;
            origin->setStats(a1, c1, b1);
            n.first = o2;
            n.setStats(a2, c2, b2);
        } else {
            origin->first = o2;
            origin->setStats(a2, c2, b2);
            n.first = o1;
            n.setStats(a1, c1, b1);
        }
        setLoopOwner(origin->first, origin);
        setLoopOwner(n.first, &n);
    }

    // The cached bottom vertex may now lie on the other loop.
    origin->bottom = nullptr;
    for (auto& entry : loop) {
        entry.first->bottom = nullptr;
        replaceRing(store, hole ? origin : origin->parent, entry.first);
    }

    // Many rings may be tested against the new ring: its points are located
    // through an index once the list is long enough to repay it, and built
    // only when a ring passes the tests that walk no vertex.
    auto containedInNew = [&, locator = std::optional<RingLocator>()](OutputRing* c, std::size_t candidates) mutable {
        if (!ringMayContainRing(c, &n)) {
            return false;
        }
        // With fewer than 8 candidates each ring is tested directly; from 8 on, the index is built
        // at the first candidate that passes the box-level test and then reused.
        if (candidates < 8) {
            return ringContainsRing(c, &n);
        }
        if (!locator) {
            locator.emplace(n.first->next);
        }
        return ringContainsRing(c, &n, *locator);
    };
    // The new ring lies inside the hole, so it becomes origin's child. Former siblings of the hole
    // that the new ring encloses move under it.
    if (hole) {
        assignChild(store, &n, origin);
        auto& list = store.childrenOf(parent);
        chargeWork(list.size());
        // Walking by position is sound while children move away, because a leaving ring nulls its
        // entry and shifts no other; hence the null test on c.
        for (std::size_t i = 0; i < list.size(); ++i) {
            OutputRing* c = list[i];
            if (c && c != origin && c != &n && containedInNew(c, list.size())) {
                reassignChild(store, c, &n);
            }
        }
    } else {
        // Both pieces of an outer ring become siblings and must therefore have the same
        // orientation.
        if (n.isHole() != origin->isHole()) {
            throw std::runtime_error(
                "Trying to assign to be a sibling that is not the same orientation as the sibling");
        }
        linkIntoList(store.childrenOf(origin->parent), &n);
        n.parent = origin->parent;
        chargeWork(origin->children.size());
        // The origin's holes lay in the ring before the split, so each lies in
        // one of the two pieces: when the new ring is the longer piece, the
        // shorter origin tells which holes it keeps.
        const auto moves = [&](OutputRing* c) {
            if (!newIsLonger) {
                return containedInNew(c, origin->children.size());
            }
            return ringMayContainRing(c, &n) && !ringContainsRing(c, origin);
        };
        for (std::size_t i = 0; i < origin->children.size(); ++i) {
            OutputRing* c = origin->children[i];
            if (c && c != &n && moves(c)) {
                reassignChild(store, c, &n);
            }
        }
    }

    // Touches stored under the chained rings are filed again under the present owner of their
    // first vertex. They are gathered here first, because adding to the map during the walk could
    // change the lists being read.
    std::vector<std::pair<OutputRing*, VertexPair>> aside;
    for (auto& entry : loop) {
        auto it = touch.find(entry.first);
        if (it == touch.end()) {
            continue;
        }
        for (const auto& item : it->second) {
            OutputRing* r1 = item.first->ring;
            OutputRing* r2 = item.second->ring;
            if (r1 && r2 && r1 != r2 && involvesHole(item)) {
                aside.emplace_back(r1, item);
            }
        }
        touch.erase(it);
    }
    // Origin keeps its entries, except that those whose first vertex went to another ring move
    // there, and those without a hole, without an owner or with both ends on one ring are
    // discarded.
    if (auto it = touch.find(origin); it != touch.end()) {
        auto& items = it->second;
        for (auto i = items.begin(); i != items.end();) {
            OutputRing* r1 = i->first->ring;
            OutputRing* r2 = i->second->ring;
            if (!r1 || !r2 || r1 == r2) {
                i = items.erase(i);
            } else if (r1 != origin) {
                if (involvesHole(*i)) {
                    aside.emplace_back(r1, *i);
                }
                i = items.erase(i);
            } else if (involvesHole(*i)) {
                ++i;
            } else {
                i = items.erase(i);
            }
        }
    }
    for (auto& [key, item] : aside) {
        touch[key].push_back(item);
    }
}

// Feeds each pair of coincident vertices on different rings, at least one a hole, to
// processTouchingPair. The touch map lasts for the whole call, so a touch found in one run can be
// closed into a chain by a later run.
void untangleChainedRings(RingStore& store) {
    const auto& all = store.allVertices;
    if (all.size() < 2) {
        return;
    }
    TouchMap touch;
    touch.reserve(store.rings.size());
    forEachRun(all, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            chargeWork(end - i);
            for (std::size_t j = i + 1; j < end; ++j) {
                RingVertex* a = all[i];
                RingVertex* b = all[j];
                if (!a->ring || !b->ring) {
                    continue;
                }
                // Checked anew for each pair, as the previous one may have moved either vertex to
                // another ring. Vertices on one ring are left to splitSelfTouchingRings.
                if (a->ring == b->ring || (!a->ring->isHole() && !b->ring->isHole())) {
                    continue;
                }
                processTouchingPair(store, touch, a, b);
            }
        }
    });
}

}  // namespace

// Finds how far two loops, or two parts of one, run along each other in opposite directions
// through a and b. If a's side runs P Q R S and b's side U R Q T, with a and b at Q, then start1
// and end1 are the Q and R of a's side, start2 and end2 the R and Q of b's. The first walk goes
// back from a and forward from b, the second the other way.
CollinearStretch findCollinearStretch(RingVertex* a, RingVertex* b) {
    CollinearStretch s;
    RingVertex* back = a;
    RingVertex* fwd = b;
    bool first = true;
    while (true) {
        // Repeated vertices at one position are skipped, so the next step on both sides reaches a
        // new position. The inner test stops a walk that has come round to its start.
        while (back != fwd && back->prev->at(*back)) {
            back = back->prev;
            if (back == a) {
                break;
            }
        }
        if (back != fwd) {
            while (back != fwd && fwd->next->at(*fwd)) {
                fwd = fwd->next;
                if (fwd == b) {
                    break;
                }
            }
            if (!first && (fwd == b || back == a)) {
                break;
            }
            if (back != fwd) {
                fwd = fwd->next;
                back = back->prev;
                if (!fwd->at(*back)) {
                    break;
                }
                first = false;
                continue;
            }
        }
        // Both walks met on one vertex, where the path folds back on itself. Stepping to its two
        // neighbours makes start1 and end2 both that vertex, which cutCollinearStretch recognises.
        fwd = back->next;
        back = back->prev;
        break;
    }
    s.start1 = back->next;
    s.end2 = fwd->prev;
    // Between different rings the ends are moved inwards past duplicates, so that one vertex per
    // position remains at the edge of the stretch.
    const bool differentRings = a->ring != b->ring;
    if (differentRings) {
        while (s.start1 != a && s.start1->next->at(*s.start1)) {
            s.start1 = s.start1->next;
        }
        while (s.end2 != b && s.end2->prev->at(*s.end2)) {
            s.end2 = s.end2->prev;
        }
    }

    RingVertex* back2 = b;
    RingVertex* fwd2 = a;
    first = true;
    while (true) {
        while (back2 != fwd2 && back2->prev->at(*back2)) {
            back2 = back2->prev;
            if (back2 == b) {
                break;
            }
        }
        if (fwd2 == back2) {
            back2 = back2->prev;
            fwd2 = fwd2->next;
            break;
        }
        while (back2 != fwd2 && fwd2->next->at(*fwd2)) {
            fwd2 = fwd2->next;
            if (fwd2 == a) {
                break;
            }
        }
        if (!first) {
            if (fwd2 == a || back2 == b) {
                break;
            }
            // The second walk also stops at the ends the first one found, so the two halves do not
            // overlap.
            if (back2 == fwd2 || back2 == s.end2 || fwd2 == s.start1) {
                back2 = back2->prev;
                fwd2 = fwd2->next;
                break;
            }
        } else if (back2 == fwd2) {
            back2 = back2->prev;
            fwd2 = fwd2->next;
            break;
        }
        fwd2 = fwd2->next;
        back2 = back2->prev;
        if (!fwd2->at(*back2)) {
            break;
        }
        first = false;
    }
    s.start2 = back2->next;
    s.end1 = fwd2->prev;
    if (differentRings) {
        while (s.start2 != b && s.start2->next->at(*s.start2)) {
            s.start2 = s.start2->next;
        }
        while (s.end1 != a && s.end1->prev->at(*s.end1)) {
            s.end1 = s.end1->prev;
        }
    }
    return s;
}

// Removes the stretch and joins what is left, returning a vertex of each remaining loop, or null
// in place of a loop that vanished. In the example at findCollinearStretch, a's Q and b's R are
// dropped, giving P Q T and U R S. Owners and stats are left for the caller to update.
std::pair<RingVertex*, RingVertex*> cutCollinearStretch(const CollinearStretch& s) {
    if (s.end2 == s.start1 && s.end1 == s.start2) {
        // Dropping the first vertex also nulls the link leading back to it, so this walk ends
        // after the last vertex of the loop.
        for (RingVertex* v = s.start1; v;) {
            RingVertex* n = v->next;
            dropVertex(v);
            v = n;
        }
        return {nullptr, nullptr};
    }
    if (s.end2 == s.start1) {
        RingVertex* p = s.start2->prev;
        dropRun(s.start2, s.end1);
        linkVertices(p, s.end1);
        return {s.end1, nullptr};
    }
    // A spike: in P Q R Q S, with a and b at the two Qs, start2 and end1 are both R. The first Q
    // and R are dropped and P is linked to the second Q, leaving P Q S.
    if (s.end1 == s.start2) {
        RingVertex* p = s.start1->prev;
        dropRun(s.start1, s.end2);
        linkVertices(p, s.end2);
        return {s.end2, nullptr};
    }
    // Read before dropping, which clears the previous-link of the start vertices.
    RingVertex* p1 = s.start1->prev;
    RingVertex* p2 = s.start2->prev;
    dropRun(s.start1, s.end1);
    dropRun(s.start2, s.end2);
    // A run that starts and ends on the same vertex has lost that vertex too, so there is nothing
    // on that side to link to.
    if (s.start1 == s.end1 && s.end2 == s.start2) {
        return {nullptr, nullptr};
    }
    if (s.start1 == s.end1) {
        linkVertices(p2, s.end2);
        return {s.end2, nullptr};
    }
    if (s.end2 == s.start2) {
        linkVertices(p1, s.end1);
        return {s.end1, nullptr};
    }
    linkVertices(p1, s.end2);
    linkVertices(p2, s.end1);
    return {s.end1, s.end2};
}

// Splits a loop at two coincident vertices by exchanging their predecessors: A u B C w D becomes u
// B C and w D A. The old ring keeps the loop of larger absolute area, and w's on a tie. The new
// ring is returned unplaced in the tree; null means that u and w were on different rings already.
OutputRing* splitAtRepeatedPoint(RingStore& store, RingVertex* u, RingVertex* w) {
    if (u->ring != w->ring) {
        return nullptr;
    }
    OutputRing* old = u->ring;
    // The two loops hold the old loop's vertices and edges: when the old
    // ring's stats are those of that loop, only the shorter one is walked and
    // the longer one's area and count are what remains.
    const bool derived = old->ownsOneLoop();
    const double total = derived ? old->area() : 0.0;
    const std::size_t totalCount = derived ? old->count() : 0;
    RingVertex* up = u->prev;
    RingVertex* wp = w->prev;
    u->prev = wp;
    wp->next = u;
    w->prev = up;
    up->next = w;
    OutputRing& n = store.createRing();
    const ShorterLoop shorter = derived ? walkShorterLoop(u, w) : ShorterLoop{};
    if (!derived || shorter.oneLoop) {
        std::size_t cu, cw;
        RingBox bu, bw;
        const double au = ringArea(u, cu, bu);
        const double aw = ringArea(w, cw, bw);
        if (std::fabs(au) > std::fabs(aw)) {
            old->first = u;
            old->setStats(au, cu, bu);
            n.first = w;
            n.setStats(aw, cw, bw);
        } else {
            old->first = w;
            old->setStats(aw, cw, bw);
            n.first = u;
            n.setStats(au, cu, bu);
        }
        setLoopOwner(n.first, &n);
        return &n;
    }
    // Shorter refers to vertices, not area. For a total of 20 with 9 vertices and a shorter loop
    // through u of -5 with 4, the other has 25 and 5; the old ring then keeps w's loop although it
    // is the longer one.
    const double longerArea = total - shorter.area;
    const std::size_t longerCount = totalCount - shorter.count;
    const double au = shorter.isA ? shorter.area : longerArea;
    const double aw = shorter.isA ? longerArea : shorter.area;
    const bool oldKeepsU = std::fabs(au) > std::fabs(aw);
    RingVertex* kept = oldKeepsU ? u : w;
    RingVertex* given = oldKeepsU ? w : u;
    const bool keptIsShorter = oldKeepsU == shorter.isA;
    old->first = kept;
    n.first = given;
    if (keptIsShorter) {
        old->setStats(shorter.area, shorter.count, shorter.box);
        n.setAreaAndCount(longerArea, longerCount);
    } else {
        old->setAreaAndCount(longerArea, longerCount);
        n.setStats(shorter.area, shorter.count, shorter.box);
    }
    // The kept loop's vertices already belong to the old ring, so only the other loop is walked.
    setLoopOwner(n.first, &n);
    return &n;
}

// Splits each live ring not yet marked corrected at its repeated points, smallest area first.
// Returns whether a ring was examined, even if none was split. Rings made here are not in the list
// being walked and wait for the next call. With placeNewRings false they are left outside the
// tree, for the caller to rebuild it.
bool splitSelfTouchingRings(RingStore& store, bool placeNewRings) {
    std::vector<std::pair<OutputRing*, double>> sorted;
    sorted.reserve(store.rings.size());
    for (OutputRing& r : store.rings) {
        sorted.emplace_back(&r, r.first ? std::fabs(r.area()) : 0.0);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if ((a.first->first != nullptr) != (b.first->first != nullptr)) {
            return a.first->first != nullptr;
        }
        return a.second < b.second;
    });

    bool processed = false;
    std::vector<RingVertex*> vertices;
    std::vector<OutputRing*> collected;
    for (auto& [o, unused] : sorted) {
        if (o->corrected || !o->first) {
            continue;
        }
        processed = true;
        vertices.clear();
        collected.clear();
        RingVertex* v = o->first;
        do {
            vertices.push_back(v);
            v = v->next;
        } while (v != o->first);
        chargeWork(vertices.size());
        // Same order by position as the store's list, but limited to this loop, so forEachRun
        // finds only the ring's own repeated points.
        std::stable_sort(vertices.begin(), vertices.end(), [](const RingVertex* a, const RingVertex* b) {
            return a->y != b->y ? a->y > b->y : a->x < b->x;
        });
        forEachRun(vertices, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                chargeWork(end - i);
                for (std::size_t j = i + 1; j < end; ++j) {
                    if (vertices[i]->ring && vertices[j]->ring) {
                        // Pieces can be split again: both vertices may by now lie on a ring made
                        // earlier in this walk, and the call compares their current owners.
                        if (OutputRing* n = splitAtRepeatedPoint(store, vertices[i], vertices[j])) {
                            collected.push_back(n);
                        }
                    }
                }
            }
        });
        if (placeNewRings) {
            // Pieces without a loop or with zero area have no usable orientation and are not
            // placed.
            std::erase_if(collected, [](OutputRing* r) { return !r->first || r->area() == 0.0; });
            const double ao = o->area();
            OutputRing* oParent = o->parent;
            if (collected.size() == 1) {
                OutputRing* n = collected.front();
                // A piece with the same orientation as o lies beside it, under o's parent; one
                // with the opposite orientation lies within o.
                if ((ao > 0) == (n->area() > 0)) {
                    assignChild(store, n, oParent);
                    adoptContainedChildren(store, n, o, collected);
                } else {
                    assignChild(store, n, o);
                    adoptContainedChildren(store, n, oParent, collected);
                }
            } else if (collected.size() > 1) {
                // Larger pieces are placed first, because a smaller one may belong inside them and
                // only pieces before k are tried as parents.
                std::stable_sort(collected.begin(), collected.end(), [](OutputRing* a, OutputRing* b) {
                    return std::fabs(a->area()) > std::fabs(b->area());
                });
                for (std::size_t k = 0; k < collected.size(); ++k) {
                    OutputRing* n = collected[k];
                    const bool same = (ao > 0) == (n->area() > 0);
                    bool done = false;
                    for (std::size_t s = 0; s < k && !done; ++s) {
                        OutputRing* sr = collected[s];
                        if (sr->parent != oParent) {
                            continue;
                        }
                        // Orientation alternates with depth, so a piece oriented like o cannot sit
                        // directly in a sibling of o, only in one of that sibling's children. A
                        // piece of the opposite orientation is tested against the sibling itself.
                        if (same) {
                            for (std::size_t c = 0; c < sr->children.size(); ++c) {
                                OutputRing* child = sr->children[c];
                                if (child && findParentInTree(store, n, child)) {
                                    adoptContainedChildren(store, n, o, collected);
                                    done = true;
                                    break;
                                }
                            }
                        } else if (findParentInTree(store, n, sr)) {
                            adoptContainedChildren(store, n, oParent, collected);
                            done = true;
                        }
                    }
                    if (done) {
                        continue;
                    }
                    if (same) {
                        for (std::size_t c = 0; c < o->children.size() && !done; ++c) {
                            OutputRing* child = o->children[c];
                            if (child && findParentInTree(store, n, child)) {
                                adoptContainedChildren(store, n, o, collected);
                                done = true;
                            }
                        }
                        // No child of o or of an earlier piece took it, so it stands beside o.
                        if (!done) {
                            assignChild(store, n, oParent);
                            adoptContainedChildren(store, n, o, collected);
                        }
                    } else if (findParentInTree(store, n, o)) {
                        adoptContainedChildren(store, n, oParent, collected);
                    } else {
                        throw std::runtime_error("Unable to find a proper parent ring");
                    }
                }
            }
        }
        // Set whether or not anything was split, which lets the loop in repairRings come to an
        // end. processTouchingPair clears it for a ring it rewires.
        o->corrected = true;
    }
    return processed;
}

// Runs the passes in the order they depend on: sorting groups coincident vertices, and orientation
// must be right before opposite edges can cancel. The first split leaves its pieces unplaced, so
// the tree is rebuilt before untangling, which reads parents.
void repairRings(RingStore& store) {
    sortAllVertices(store);
    fixOrientations(store);
    mergeCollinearEdges(store);
    splitSelfTouchingRings(store, false);
    rebuildRingTree(store);
    // Untangling can leave rings that touch themselves, and splitting can create new touching
    // rings, so both repeat until no live ring is left unmarked.
    do {
        untangleChainedRings(store);
    } while (splitSelfTouchingRings(store, true));
}

}  // namespace vdr::geometry
