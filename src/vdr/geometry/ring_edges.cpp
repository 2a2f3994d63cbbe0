/*
 * Prepares rings for a sweep that runs from large y to small y. A ring's points first become edges
 * with duplicates, spikes and straight-through points removed; the edge loop is then cut at its
 * local maxima and minima into chains that climb from a minimum. Each minimum is stored with its
 * left and right chain, and chains that meet at a maximum are linked as partners. The minima are
 * finally ordered for the sweep through pointers, which leaves the records in place.
 */
#include <vdr/geometry/ring_edges.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vdr::geometry {

// At equal y the edge keeps the given direction, a as bottom and b as top, which the horizontal
// handling below relies on. Since y shrinks upward, dy is negative for a sloped edge: from (0,10)
// up to (5,0) dx is 5 / -10 = -0.5.
SweepEdge::SweepEdge(WidePoint a, WidePoint b) : bottom(b.y > a.y ? b : a), top(b.y > a.y ? a : b) {
    const double dy = static_cast<double>(top.y - bottom.y);
    dx = dy == 0.0 ? std::numeric_limits<double>::infinity() : static_cast<double>(top.x - bottom.x) / dy;
}

bool SweepEdge::horizontal() const {
    return std::isinf(dx);
}

double SweepEdge::xAt(std::int32_t y) const {
    // Returning the stored end avoids rounding at the top. It also serves horizontal edges, where
    // infinity times zero would give NaN. For the edge from (0,10) to (5,0), y = 4 gives 0 + -0.5
    // * (4 - 10) = 3.
    if (y == top.y) {
        return top.x;
    }
    return bottom.x + dx * static_cast<double>(y - bottom.y);
}

// Compares slopes by cross-multiplication, so vertical lines need no special case and nothing is
// rounded. It also holds when two of the points coincide or the path turns straight back, which is
// how spikes are found.
bool collinear(WidePoint a, WidePoint b, WidePoint c) {
    return static_cast<std::int64_t>(a.y - b.y) * (b.x - c.x) == static_cast<std::int64_t>(a.x - b.x) * (b.y - c.y);
}

bool parallel(const SweepEdge& e1, const SweepEdge& e2) {
    return static_cast<std::int64_t>(e1.top.y - e1.bottom.y) * (e2.top.x - e2.bottom.x) ==
           static_cast<std::int64_t>(e1.top.x - e1.bottom.x) * (e2.top.y - e2.bottom.y);
}

// Expects three points on one line: only x is compared, or y when the line is vertical. The ends
// themselves do not count as between.
bool isBetween(WidePoint p1, WidePoint p2, WidePoint p3) {
    if (p1 == p2 || p2 == p3 || p1 == p3) {
        return false;
    }
    if (p1.x != p3.x) {
        return (p2.x > p1.x) == (p2.x < p3.x);
    }
    return (p2.y > p1.y) == (p2.y < p3.y);
}

// Walks the ring with prev, cur and next, and adds the edge from cur to next once cur is known to
// be a real corner. Here i is the index of next, tailEnd is one past the last point still to be
// visited, front is the start of the first edge and back the start of the last one.
std::optional<std::vector<SweepEdge>> buildRingEdges(const std::vector<WidePoint>& p) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(p.size());
    if (n < 3) {
        return std::nullopt;
    }
    // Skip the closing run: points at the end equal to the first point.
    std::ptrdiff_t rev = n - 1;
    // When all points are equal, rev runs down to index 0, which equals itself, and the ring is
    // given up.
    while (p[rev] == p[0]) {
        if (--rev < 0) {
            return std::nullopt;
        }
    }
    std::ptrdiff_t tailEnd = rev + 1;
    WidePoint prev = p[rev];
    WidePoint cur = p[0];
    std::ptrdiff_t i = 1;
    WidePoint next = p[1];
    WidePoint front{};
    WidePoint back{};
    std::vector<SweepEdge> edges;
    edges.reserve(static_cast<std::size_t>(n));

    while (true) {
        if (next == cur) {
            if (i == tailEnd) {
                break;
            }
            ++i;
            if (i == tailEnd) {
                if (edges.empty()) {
                    break;
                }
                // The points are used up, so the walk closes on the start of the first kept edge,
                // which need not be p[0].
                next = front;
            } else {
                next = p[i];
            }
            continue;
        }
        if (collinear(prev, cur, next)) {
            // The middle point is dropped by stepping back one corner. The edge that ended in it
            // goes too, and the same next is tested again from the earlier corner, so a chain of
            // collinear points collapses step by step.
            cur = prev;
            if (!edges.empty()) {
                edges.pop_back();
            }
            if (!edges.empty()) {
                const SweepEdge& last = edges.back();
                // The end that is not back is where the remaining last edge started, so prev and
                // back again describe the corner before cur.
                prev = last.top == back ? last.bottom : last.top;
                back = prev;
            } else {
                // With no edges left, the predecessor comes from the end of the ring. For (5,0),
                // (10,0), (10,10), (0,10), (0,0) the start (5,0) lies on a side: cur becomes
                // (0,0), rev drops from 4 to 3 and tailEnd to 4, so (0,0) is not visited again as
                // a tail point.
                while (p[rev] == cur) {
                    --rev;
                    if (rev <= i || rev < 0) {
                        return std::nullopt;
                    }
                }
                prev = p[rev];
                tailEnd = rev + 1;
            }
            continue;
        }
        if (edges.empty()) {
            front = cur;
        }
        edges.emplace_back(cur, next);
        back = cur;
        if (i == tailEnd) {
            break;
        }
        prev = cur;
        cur = next;
        ++i;
        next = i == tailEnd ? front : p[i];
    }

    // The first and last edges may continue each other across the start point.
    while (true) {
        // Fewer than three edges cannot enclose an area; each merge below removes one or two, so
        // this is tested again every round.
        if (edges.size() < 3) {
            return std::nullopt;
        }
        SweepEdge& f = edges.front();
        SweepEdge& b = edges.back();
        // Parallel edges are merged only where they share an end. Their slope is equal, so dx
        // stays valid when an end is replaced.
        if (!parallel(f, b)) {
            break;
        }
        if (f.bottom == b.top) {
            if (f.top == b.bottom) {
                edges.pop_back();
                edges.erase(edges.begin());
            } else {
                f.bottom = b.bottom;
                edges.pop_back();
            }
        } else if (f.top == b.bottom) {
            f.top = b.top;
            edges.pop_back();
        } else if (f.top == b.top) {
            if (f.bottom == b.bottom) {
                edges.pop_back();
                edges.erase(edges.begin());
            } else if (isBetween(f.top, f.bottom, b.bottom)) {
                // Both edges run from the same top and overlap, so only the part beyond the
                // shorter one remains. With the top at (0,0), f down to (0,4) and b down to
                // (0,10), b shrinks to the stretch from (0,10) to (0,4).
                b.top = f.bottom;
                edges.erase(edges.begin());
            } else {
                f.top = b.bottom;
                edges.pop_back();
            }
        } else if (f.bottom == b.bottom) {
            if (isBetween(f.bottom, f.top, b.top)) {
                b.bottom = f.top;
                edges.erase(edges.begin());
            } else {
                f.bottom = b.top;
                edges.pop_back();
            }
        } else {
            break;
        }
    }
    if (edges.empty()) {
        return std::nullopt;
    }
    return edges;
}

namespace {

// Turns horizontals so that each one's bottom is the top of the edge before it, making the chain a
// connected path upward. The first edge has no predecessor and is matched with the second instead.
void fixHorizontals(std::vector<SweepEdge>& edges) {
    if (edges.size() < 2) {
        return;
    }
    if (edges[0].horizontal() && edges[1].bottom != edges[0].top) {
        edges[0].reverseHorizontal();
    }
    for (std::size_t k = 1; k < edges.size(); ++k) {
        if (edges[k].horizontal() && edges[k - 1].top != edges[k].bottom) {
            edges[k].reverseHorizontal();
        }
    }
}

// Index of the first edge that is not horizontal, or size.
std::size_t firstNonHorizontal(const std::vector<SweepEdge>& edges) {
    std::size_t k = 0;
    while (k < edges.size() && edges[k].horizontal()) {
        ++k;
    }
    return k;
}

// Rotates the loop so that it starts with an edge descending from a local maximum, the smallest y
// around. Two sloped edges sharing a top mark one directly; for a flat top, the flag remembers
// that a sloped edge climbed onto a horizontal. The flat top itself ends up before the start, at
// the end of the loop.
void rotateToMaximum(std::vector<SweepEdge>& edges) {
    if (edges.size() <= 2) {
        return;
    }
    const SweepEdge* prev = &edges.back();
    bool descending = false;
    std::size_t k = 0;
    for (; k < edges.size(); ++k) {
        const SweepEdge& e = edges[k];
        const bool eh = e.horizontal();
        const bool ph = prev->horizontal();
        if (!eh && !ph && e.top == prev->top) {
            break;
        }
        if (!eh && ph) {
            if (descending && (e.top == prev->bottom || e.top == prev->top)) {
                break;
            }
        } else if (!descending && !ph && eh && (prev->top == e.top || prev->top == e.bottom)) {
            descending = true;
        }
        prev = &e;
    }
    // An index of 0 or a scan without a match leaves the order alone. The latter occurs when the
    // flat top is the last edge, so the first edge already descends from it.
    if (k > 0 && k < edges.size()) {
        std::rotate(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(k), edges.end());
    }
}

}  // namespace

// Takes a descending and an ascending chain in turn until the loop is used up; each pair gives one
// minimum. A flat bottom is first collected with the descending chain and a flat top with the
// ascending one.
void splitIntoChains(std::vector<SweepEdge> edges, MinimaList& minima) {
    rotateToMaximum(edges);
    const std::size_t n = edges.size();
    std::size_t head = 0;
    EdgeChain* prevAscending = nullptr;
    EdgeChain* firstDescending = nullptr;

    while (head < n) {
        if (n - head == 1) {
            throw std::runtime_error("Edges is empty after only creating a single bound.");
        }
        // Descending chain: from the local maximum down to the next minimum.
        std::size_t k = head;
        // The ring is walked downward here but the chain will be read upward, so horizontals swap
        // their ends.
        if (edges[k].horizontal()) {
            edges[k].reverseHorizontal();
        }
        bool ascending = false;
        std::size_t end = n;
        while (k + 1 < n) {
            const SweepEdge& e = edges[k];
            const SweepEdge& nx = edges[k + 1];
            const bool eh = e.horizontal();
            const bool nh = nx.horizontal();
            if (!eh && !nh && e.bottom == nx.bottom) {
                end = k + 1;
                break;
            }
            if (!nh && eh) {
                if (ascending && (nx.bottom == e.bottom || nx.bottom == e.top)) {
                    end = k + 1;
                    break;
                }
            } else if (!ascending && !eh && nh && (e.bottom == nx.top || e.bottom == nx.bottom)) {
                ascending = true;
            }
            ++k;
            if (edges[k].horizontal()) {
                edges[k].reverseHorizontal();
            }
        }
        EdgeChain descending;
        descending.edges.assign(edges.begin() + static_cast<std::ptrdiff_t>(head),
                                edges.begin() + static_cast<std::ptrdiff_t>(end));
        // Chains are stored from the minimum upward, against the walking direction.
        std::reverse(descending.edges.begin(), descending.edges.end());
        head = end;
        if (head >= n) {
            throw std::runtime_error("Edges is empty after only creating a single bound.");
        }

        // Ascending chain: from the minimum up to the next maximum.
        k = head;
        bool descendingFlag = false;
        end = n;
        while (k + 1 < n) {
            const SweepEdge& e = edges[k];
            const SweepEdge& nx = edges[k + 1];
            const bool eh = e.horizontal();
            const bool nh = nx.horizontal();
            if (!eh && !nh && e.top == nx.top) {
                end = k + 1;
                break;
            }
            if (!nh && eh) {
                if (descendingFlag && (nx.top == e.bottom || nx.top == e.top)) {
                    end = k + 1;
                    break;
                }
            } else if (!descendingFlag && !eh && nh && (e.top == nx.top || e.top == nx.bottom)) {
                descendingFlag = true;
            }
            ++k;
        }
        EdgeChain ascendingChain;
        ascendingChain.edges.assign(edges.begin() + static_cast<std::ptrdiff_t>(head),
                                    edges.begin() + static_cast<std::ptrdiff_t>(end));
        head = end;

        fixHorizontals(ascendingChain.edges);
        fixHorizontals(descending.edges);

        const std::size_t ascFirst = firstNonHorizontal(ascendingChain.edges);
        const std::size_t descFirst = firstNonHorizontal(descending.edges);
        const bool hasHorizontal = ascFirst > 0 || descFirst > 0;
        // Past this check each chain has a sloped edge, so moving the leading horizontals below
        // cannot empty a chain.
        if (ascFirst == ascendingChain.edges.size() || descFirst == descending.edges.size()) {
            throw std::runtime_error("should not have a horizontal only bound for a ring");
        }

        bool descendingIsLeft;
        if (hasHorizontal) {
            // With a flat bottom the sloped edges start at different points, and the smaller x is
            // the left side.
            descendingIsLeft = ascendingChain.edges[ascFirst].bottom.x > descending.edges[descFirst].bottom.x;
            EdgeChain& left = descendingIsLeft ? descending : ascendingChain;
            EdgeChain& right = descendingIsLeft ? ascendingChain : descending;
            const std::size_t lead = descendingIsLeft ? descFirst : ascFirst;
            // The flat bottom must belong to the right chain. For a bottom from (0,10) to (8,10)
            // held by the left chain, the run is turned to go from x = 0 to x = 8 and put before
            // the right slope, so both chains start at (0,10).
            if (lead > 0) {
                std::vector<SweepEdge> run(left.edges.begin(), left.edges.begin() + static_cast<std::ptrdiff_t>(lead));
                for (auto& e : run) {
                    e.reverseHorizontal();
                }
                std::reverse(run.begin(), run.end());
                left.edges.erase(left.edges.begin(), left.edges.begin() + static_cast<std::ptrdiff_t>(lead));
                right.edges.insert(right.edges.begin(), run.begin(), run.end());
            }
        } else {
            // Both chains start at one point, and going up means smaller y, so the greater dx
            // leads further left. From (5,10), an edge to (0,0) has dx 0.5 and one to (10,0) has
            // -0.5; the first is left.
            descendingIsLeft = !(ascendingChain.edges[ascFirst].dx > descending.edges[descFirst].dx);
        }

        const std::int32_t y = descending.edges.front().bottom.y;
        MinimumRecord& record = minima.emplace_back();
        record.y = y;
        record.hasHorizontal = hasHorizontal;
        record.left = std::move(descendingIsLeft ? descending : ascendingChain);
        record.right = std::move(descendingIsLeft ? ascendingChain : descending);
        record.left.side = ChainSide::Left;
        record.right.side = ChainSide::Right;
        EdgeChain* desc = descendingIsLeft ? &record.left : &record.right;
        EdgeChain* asc = descendingIsLeft ? &record.right : &record.left;
        // The previous ascending chain and this descending one meet at the maximum between their
        // two minima.
        if (prevAscending) {
            desc->partner = prevAscending;
            prevAscending->partner = desc;
        } else {
            firstDescending = desc;
        }
        prevAscending = asc;
    }
    // Closes the circle at the maximum where the walk began. In a ring with a single minimum its
    // two chains become each other's partners.
    if (prevAscending && firstDescending) {
        prevAscending->partner = firstDescending;
        firstDescending->partner = prevAscending;
    }
}

// The pointers refer into the given list, so it must outlive the result.
std::vector<MinimumRecord*> sortedMinima(MinimaList& minima) {
    std::vector<MinimumRecord*> sorted;
    sorted.reserve(minima.size());
    for (auto& m : minima) {
        sorted.push_back(&m);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const MinimumRecord* a, const MinimumRecord* b) {
        if (a->y != b->y) {
            return a->y > b->y;
        }
        return a->hasHorizontal && !b->hasHorizontal;
    });
    return sorted;
}

}  // namespace vdr::geometry
