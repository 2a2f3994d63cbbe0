/*
 * Cuts features to a band between two values on one axis. A list is first judged by its overall
 * bounds, then each feature by its box, so that geometry is cut only where a box crosses a band
 * edge. Whole features are copied or moved depending on whether the source list is still needed.
 * Lines break into separate pieces, while a ring stays one ring that runs along the band edge.
 * wrapTilerFeatures uses the same cuts to carry what lies beyond either side of the unit world
 * over to the other side.
 */
#include <vdr/geometry/tiler_clip.hpp>

#include <cmath>
#include <type_traits>
#include <utility>

namespace vdr {

namespace {

template <TilerAxis axis>
double coord(const TilerPoint& p) {
    if constexpr (axis == TilerAxis::X) {
        return p.x;
    } else {
        return p.y;
    }
}

template <TilerAxis axis>
double boxMin(const TilerBox& box) {
    if constexpr (axis == TilerAxis::X) {
        return box.minX;
    } else {
        return box.minY;
    }
}

template <TilerAxis axis>
double boxMax(const TilerBox& box) {
    if constexpr (axis == TilerAxis::X) {
        return box.maxX;
    } else {
        return box.maxY;
    }
}

// The point where segment a-b reaches k on the axis, and its fraction t.
template <TilerAxis axis>
TilerPoint cutPoint(const TilerPoint& a, const TilerPoint& b, double k, double& t) {
    // The callers cut only segments whose ends lie on different sides of k, so the divisor is not
    // zero. From x = 2 to x = 6 with k = 3, t is 0.25. The cut coordinate below is k itself rather
    // than a computed value, so cut points lie exactly on the band edge.
    t = (k - coord<axis>(a)) / (coord<axis>(b) - coord<axis>(a));
    if constexpr (axis == TilerAxis::X) {
        return {k, a.y + (b.y - a.y) * t, 1.0};
    } else {
        return {a.x + (b.x - a.x) * t, k, 1.0};
    }
}

// Rings with nothing left in the band are dropped, so the result can be a polygon without rings;
// the multi-polygon case above it in clipGeometry leaves such a polygon out.
template <TilerAxis axis>
TilerPolygon clipPolygon(const TilerPolygon& polygon, double k1, double k2) {
    TilerPolygon out;
    for (const auto& ring : polygon) {
        TilerLinearRing cut = clipTilerRing<axis>(ring, k1, k2);
        if (!cut.empty())
            out.push_back(std::move(cut));
    }
    return out;
}

template <TilerAxis axis>
TilerGeometry piecesGeometry(std::vector<TilerLineString>&& pieces) {
    // A single piece stays a plain line string. Several pieces, or none, become a multi line
    // string, which appendCut relies on to tell the cases apart.
    if (pieces.size() == 1)
        return std::move(pieces.front());
    TilerMultiLineString out;
    static_cast<std::vector<TilerLineString>&>(out) = std::move(pieces);
    return out;
}

template <TilerAxis axis>
TilerGeometry clipGeometry(const TilerGeometry& geometry, double k1, double k2, bool lineMetrics) {
    return geometry.visit([&](const auto& g) -> TilerGeometry {
        using T = std::decay_t<decltype(g)>;
        // A lone point needs no cut, since its feature's box already decided whether it belongs to
        // the band.
        if constexpr (std::is_same_v<T, EmptyGeometry> || std::is_same_v<T, TilerPoint>) {
            return g;
        } else if constexpr (std::is_same_v<T, TilerMultiPoint>) {
            TilerMultiPoint out;
            for (const auto& p : g) {
                const double c = coord<axis>(p);
                // Includes both edges, unlike the box tests further down, which leave k2 out.
                if (c >= k1 && c <= k2)
                    out.push_back(p);
            }
            return out;
        } else if constexpr (std::is_same_v<T, TilerLineString>) {
            std::vector<TilerLineString> pieces;
            clipTilerLine<axis>(g, k1, k2, lineMetrics, pieces);
            return piecesGeometry<axis>(std::move(pieces));
        } else if constexpr (std::is_same_v<T, TilerMultiLineString>) {
            std::vector<TilerLineString> pieces;
            for (const auto& line : g)
                clipTilerLine<axis>(line, k1, k2, lineMetrics, pieces);
            return piecesGeometry<axis>(std::move(pieces));
        } else if constexpr (std::is_same_v<T, TilerPolygon>) {
            return clipPolygon<axis>(g, k1, k2);
        } else if constexpr (std::is_same_v<T, TilerMultiPolygon>) {
            TilerMultiPolygon out;
            for (const auto& polygon : g) {
                TilerPolygon cut = clipPolygon<axis>(polygon, k1, k2);
                if (!cut.empty())
                    out.push_back(std::move(cut));
            }
            return out;
        } else {
            TilerGeometryCollection out;
            for (const auto& member : g) {
                // A collection's box spans all its members, so a point among them has to be tested
                // by itself. Other members are cut and kept even when nothing of them remains.
                if (const auto* p = member.template getIf<TilerPoint>()) {
                    const double c = coord<axis>(*p);
                    if (c >= k1 && c <= k2)
                        out.push_back(*p);
                } else {
                    out.push_back(clipGeometry<axis>(member, k1, k2, lineMetrics));
                }
            }
            return out;
        }
    });
}

void shiftPoints(std::vector<TilerPoint>& points, double offset) {
    for (auto& p : points)
        p.x += offset;
}

}  // namespace

// Appends the parts of the line inside the band to pieces. A piece grows while the line stays
// inside and is closed where it leaves. Each segment adds its start point when that is inside, and
// its end point only where no later segment will. With lineMetrics, clipStart and clipEnd record
// where a piece lies along the whole line.
template <TilerAxis axis>
void clipTilerLine(const TilerLineString& line, double k1, double k2, bool lineMetrics,
                   std::vector<TilerLineString>& pieces) {
    const std::size_t n = line.size();
    if (n < 2)
        return;
    auto newPiece = [&] {
        TilerLineString piece;
        piece.length = line.length;
        if (lineMetrics) {
            // Preset to the line's own range, which stays valid for an end that no cut changes,
            // such as the start of a line that begins inside the band.
            piece.clipStart = line.clipStart;
            piece.clipEnd = line.clipEnd;
        }
        return piece;
    };
    TilerLineString piece = newPiece();
    auto closePiece = [&] {
        pieces.push_back(std::move(piece));
        piece = newPiece();
    };
    // Starts at the line's own clipStart, so cutting an already cut piece again still yields
    // positions along the whole line.
    double run = line.clipStart;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const TilerPoint& a = line[i];
        const TilerPoint& b = line[i + 1];
        const bool last = i == n - 2;
        const double seg = lineMetrics ? std::hypot(b.x - a.x, b.y - a.y) : 0.0;
        const double ca = coord<axis>(a);
        const double cb = coord<axis>(b);
        double t = 0.0;
        if (ca < k1) {
            // The segment crosses the whole band and makes a piece by itself. From 0 to 10 with a
            // band of 3 to 7 and run 0, t is 0.3 and then 0.7, giving a clipStart of 3 and a
            // clipEnd of 7.
            if (cb > k2) {
                piece.push_back(cutPoint<axis>(a, b, k1, t));
                if (lineMetrics)
                    piece.clipStart = run + seg * t;
                piece.push_back(cutPoint<axis>(a, b, k2, t));
                if (lineMetrics)
                    piece.clipEnd = run + seg * t;
                closePiece();
            } else if (cb > k1) {
                piece.push_back(cutPoint<axis>(a, b, k1, t));
                if (lineMetrics)
                    piece.clipStart = run + seg * t;
                if (last)
                    piece.push_back(b);
            } else if (cb == k1 && !last) {
                if (lineMetrics)
                    piece.clipStart = run + seg;
                piece.push_back(b);
            }
        } else if (ca > k2) {
            if (cb < k1) {
                piece.push_back(cutPoint<axis>(a, b, k2, t));
                if (lineMetrics)
                    piece.clipStart = run + seg * t;
                piece.push_back(cutPoint<axis>(a, b, k1, t));
                if (lineMetrics)
                    piece.clipEnd = run + seg * t;
                closePiece();
            } else if (cb < k2) {
                piece.push_back(cutPoint<axis>(a, b, k2, t));
                if (lineMetrics)
                    piece.clipStart = run + seg * t;
                if (last)
                    piece.push_back(b);
            } else if (cb == k2 && !last) {
                if (lineMetrics)
                    piece.clipStart = run + seg;
                piece.push_back(b);
            }
        } else {
            // A start point inside the band always belongs to the open piece. The end point is
            // left to the next segment, which adds it as its own start.
            piece.push_back(a);
            if (cb < k1) {
                piece.push_back(cutPoint<axis>(a, b, k1, t));
                if (lineMetrics)
                    piece.clipEnd = run + seg * t;
                closePiece();
            } else if (cb > k2) {
                piece.push_back(cutPoint<axis>(a, b, k2, t));
                if (lineMetrics)
                    piece.clipEnd = run + seg * t;
                closePiece();
            } else if (last) {
                piece.push_back(b);
            }
        }
        run += seg;
    }
    // Still open, so the line ended inside the band, and run has by now reached the line's end.
    if (!piece.empty()) {
        if (lineMetrics)
            piece.clipEnd = run;
        pieces.push_back(std::move(piece));
    }
}

// Produces one ring at most: where the ring leaves the band and comes back, the cut points are
// joined along the edge instead of starting a new piece. The square (0,0), (4,0), (4,4), (0,4) cut
// to x from 1 to 3 becomes (1,0), (3,0), (3,4), (1,4) and (1,0) again.
template <TilerAxis axis>
TilerLinearRing clipTilerRing(const TilerLinearRing& ring, double k1, double k2) {
    TilerLinearRing out;
    // Carries the area of the uncut ring, not that of the part that remains.
    out.area = ring.area;
    const std::size_t n = ring.size();
    if (n < 2)
        return out;
    double t = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const TilerPoint& a = ring[i];
        const TilerPoint& b = ring[i + 1];
        const bool last = i == n - 2;
        const double ca = coord<axis>(a);
        const double cb = coord<axis>(b);
        if (ca < k1) {
            if (cb > k1) {
                out.push_back(cutPoint<axis>(a, b, k1, t));
                if (cb > k2) {
                    out.push_back(cutPoint<axis>(a, b, k2, t));
                } else if (last) {
                    out.push_back(b);
                }
            }
        } else if (ca > k2) {
            if (cb < k2) {
                out.push_back(cutPoint<axis>(a, b, k2, t));
                if (cb < k1) {
                    out.push_back(cutPoint<axis>(a, b, k1, t));
                } else if (last) {
                    out.push_back(b);
                }
            }
        } else {
            out.push_back(a);
            if (cb < k1) {
                out.push_back(cutPoint<axis>(a, b, k1, t));
            } else if (cb > k2) {
                out.push_back(cutPoint<axis>(a, b, k2, t));
            }
        }
    }
    // Cutting can remove the original closing point, so the ring is closed again unless its ends
    // already meet.
    if (!out.empty() && (out.back().x != out.front().x || out.back().y != out.front().y)) {
        out.push_back(out.front());
    }
    return out;
}

namespace {

// The band is half open here: a box that starts at k2 is outside, one that ends at k1 still
// reaches it. A point on the edge shared by two adjoining bands therefore falls into the upper one
// alone.
template <TilerAxis axis>
bool reaches(const TilerFeature& feature, double k1, double k2) {
    return !(boxMax<axis>(feature.bbox) < k1 || boxMin<axis>(feature.bbox) >= k2);
}

template <TilerAxis axis>
bool wholly(const TilerFeature& feature, double k1, double k2) {
    // The upper edge is left out here too, so a feature that ends exactly at k2 goes through the
    // cut.
    return boxMin<axis>(feature.bbox) >= k1 && boxMax<axis>(feature.bbox) < k2;
}

// A size for reserve rather than an exact count, since appendCut can turn one feature into several
// or none.
template <TilerAxis axis>
std::size_t reachingCount(const TilerFeatures& features, double k1, double k2) {
    std::size_t reaching = 0;
    for (const auto& feature : features)
        reaching += reaches<axis>(feature, k1, k2);
    return reaching;
}

// The part of a feature that reaches into the band but not wholly.
template <TilerAxis axis>
void appendCut(TilerFeatures& out, const TilerFeature& feature, double k1, double k2, bool lineMetrics) {
    TilerGeometry cut = clipGeometry<axis>(feature.geometry, k1, k2, lineMetrics);
    // Without line metrics the pieces stay together in one feature. With them, a line that leaves
    // nothing in the band is an empty multi line string and adds no feature.
    if (lineMetrics && cut.is<TilerMultiLineString>()) {
        // Each piece keeps its own place along the line, so each becomes a feature.
        for (auto& piece : cut.get<TilerMultiLineString>()) {
            out.emplace_back(std::move(piece), feature.properties, feature.id);
        }
    } else {
        out.emplace_back(std::move(cut), feature.properties, feature.id);
    }
}

// Features wholly inside the band are taken over whole: copied from a list
// that is still needed, moved out of one that is not.
template <TilerAxis axis, typename List>
TilerFeatures clipFeatureList(List& features, double k1, double k2, double minAll, double maxAll, bool lineMetrics) {
    // The constness of List selects the mode: a const list is copied from, a mutable one is
    // emptied as it goes.
    constexpr bool consume = !std::is_const_v<List>;
    // minAll and maxAll must enclose the boxes of all features, since these two shortcuts settle
    // the list without looking at one. The inside test comes first because bounds that are inside
    // out pass both.
    if (minAll >= k1 && maxAll < k2) {
        if constexpr (consume)
            return std::move(features);
        else
            return features;
    }
    if (maxAll < k1 || minAll >= k2)
        return {};
    // Reserved for the features that reach the band, not the whole list: a
    // tile that stops splitting keeps its list, capacity and all.
    TilerFeatures out;
    out.reserve(reachingCount<axis>(features, k1, k2));
    for (auto& feature : features) {
        // Asked before reaches, because a feature without geometry counts as whole but reaches
        // nothing and would otherwise be lost.
        if (wholly<axis>(feature, k1, k2)) {
            if constexpr (consume)
                out.push_back(std::move(feature));
            else
                out.push_back(feature);
        } else if (reaches<axis>(feature, k1, k2)) {
            appendCut<axis>(out, feature, k1, k2, lineMetrics);
        }
    }
    // Swapping with an empty list frees the storage at once, whereas clear() would keep the
    // capacity.
    if constexpr (consume)
        TilerFeatures().swap(features);
    return out;
}

}  // namespace

// Gives the same result as cutting the list to each band in turn, but in one pass and with fewer
// copies. The bands may overlap, and a feature in both is copied for the first and moved or cut
// for the second. If one band is missed, the whole list goes to the other through clipFeatureList.
template <TilerAxis axis>
std::pair<TilerFeatures, TilerFeatures> clipTilerFeaturesInTwo(TilerFeatures&& features, double a1, double a2,
                                                               double b1, double b2, double minAll, double maxAll,
                                                               bool lineMetrics) {
    // A band the list misses leaves the whole list to the other one. A list inside a band never misses
    // it, as with one cut: one of features without geometry alone has its box inside out.
    const auto misses = [&](double k1, double k2) {
        return !(minAll >= k1 && maxAll < k2) && (maxAll < k1 || minAll >= k2);
    };
    if (misses(a1, a2))
        return {TilerFeatures(), clipFeatureList<axis>(features, b1, b2, minAll, maxAll, lineMetrics)};
    if (misses(b1, b2))
        return {clipFeatureList<axis>(features, a1, a2, minAll, maxAll, lineMetrics), TilerFeatures()};
    std::pair<TilerFeatures, TilerFeatures> out;
    out.first.reserve(reachingCount<axis>(features, a1, a2));
    out.second.reserve(reachingCount<axis>(features, b1, b2));
    for (auto& feature : features) {
        // Tested as the cut to one band tests: a feature without geometry has a box inside out, wholly in
        // every band while reaching none, and both halves take it.
        const bool whollyB = wholly<axis>(feature, b1, b2);
        const bool inB = whollyB || reaches<axis>(feature, b1, b2);
        // The first band is served before the second because the step for the second may move the
        // feature away; anything read after that would find it emptied.
        if (wholly<axis>(feature, a1, a2)) {
            // Only a feature the second band needs as well is copied.
            if (inB)
                out.first.push_back(feature);
            else
                out.first.push_back(std::move(feature));
        } else if (reaches<axis>(feature, a1, a2)) {
            appendCut<axis>(out.first, feature, a1, a2, lineMetrics);
        }
        // Features that were moved into the first half end here, so a moved-from feature is not
        // looked at again.
        if (!inB)
            continue;
        if (whollyB)
            out.second.push_back(std::move(feature));
        else
            appendCut<axis>(out.second, feature, b1, b2, lineMetrics);
    }
    TilerFeatures().swap(features);
    return out;
}

// Binds to lists the caller keeps, so whole features are copied and the source stays unchanged.
template <TilerAxis axis>
TilerFeatures clipTilerFeatures(const TilerFeatures& features, double k1, double k2, double minAll, double maxAll,
                                bool lineMetrics) {
    return clipFeatureList<axis>(features, k1, k2, minAll, maxAll, lineMetrics);
}

// Inside the function the named parameter is a mutable lvalue, so clipFeatureList takes its
// consuming mode and moves whole features out.
template <TilerAxis axis>
TilerFeatures clipTilerFeatures(TilerFeatures&& features, double k1, double k2, double minAll, double maxAll,
                                bool lineMetrics) {
    return clipFeatureList<axis>(features, k1, k2, minAll, maxAll, lineMetrics);
}

// The templates are defined in this source file, so callers elsewhere can link only against the
// versions instantiated here, one per axis.
template TilerFeatures clipTilerFeatures<TilerAxis::X>(const TilerFeatures&, double, double, double, double, bool);
template TilerFeatures clipTilerFeatures<TilerAxis::Y>(const TilerFeatures&, double, double, double, double, bool);
template TilerFeatures clipTilerFeatures<TilerAxis::X>(TilerFeatures&&, double, double, double, double, bool);
template TilerFeatures clipTilerFeatures<TilerAxis::Y>(TilerFeatures&&, double, double, double, double, bool);
template std::pair<TilerFeatures, TilerFeatures> clipTilerFeaturesInTwo<TilerAxis::X>(TilerFeatures&&, double, double,
                                                                                      double, double, double, double,
                                                                                      bool);
template std::pair<TilerFeatures, TilerFeatures> clipTilerFeaturesInTwo<TilerAxis::Y>(TilerFeatures&&, double, double,
                                                                                      double, double, double, double,
                                                                                      bool);
template void clipTilerLine<TilerAxis::X>(const TilerLineString&, double, double, bool, std::vector<TilerLineString>&);
template void clipTilerLine<TilerAxis::Y>(const TilerLineString&, double, double, bool, std::vector<TilerLineString>&);
template TilerLinearRing clipTilerRing<TilerAxis::X>(const TilerLinearRing&, double, double);
template TilerLinearRing clipTilerRing<TilerAxis::Y>(const TilerLinearRing&, double, double);

// Moves x only and descends into nested collections. It leaves feature boxes alone, so whoever
// calls it for a feature has to shift the box as well.
void shiftTilerFeatures(TilerGeometry& geometry, double offset) {
    geometry.visit([&](auto& g) {
        using T = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<T, TilerPoint>) {
            g.x += offset;
        } else if constexpr (std::is_same_v<T, TilerLineString> || std::is_same_v<T, TilerMultiPoint>) {
            shiftPoints(g, offset);
        } else if constexpr (std::is_same_v<T, TilerPolygon> || std::is_same_v<T, TilerMultiLineString>) {
            for (auto& line : g)
                shiftPoints(line, offset);
        } else if constexpr (std::is_same_v<T, TilerMultiPolygon>) {
            for (auto& polygon : g)
                for (auto& ring : polygon)
                    shiftPoints(ring, offset);
        } else if constexpr (std::is_same_v<T, TilerGeometryCollection>) {
            for (auto& member : g)
                shiftTilerFeatures(member, offset);
        }
    });
}

// Cuts out the parts that belong to the worlds left and right of the range 0 to 1, shifts them by
// one world and joins them with the middle part. With a buffer of 0.1, a point at 0.05 stays and
// also appears at 1.05, while one at -0.3 moves to 0.7.
TilerFeatures wrapTilerFeatures(TilerFeatures features, double buffer, bool lineMetrics) {
    // These two cuts pass features as an lvalue and so copy from it. They have to come before the
    // middle cut, which consumes the list.
    TilerFeatures left = clipTilerFeatures<TilerAxis::X>(features, -1.0 - buffer, buffer, -1.0, 2.0, lineMetrics);
    // The right band starts a buffer before 1, so features just inside the right side are repeated
    // beyond the left one: 0.95 becomes -0.05 as well.
    TilerFeatures right = clipTilerFeatures<TilerAxis::X>(features, 1.0 - buffer, 2.0 + buffer, -1.0, 2.0, lineMetrics);
    // With nothing near or beyond either side, the list is returned as it came and the middle cut
    // is skipped.
    if (left.empty() && right.empty())
        return features;
    TilerFeatures merged =
        clipTilerFeatures<TilerAxis::X>(std::move(features), -buffer, 1.0 + buffer, -1.0, 2.0, lineMetrics);
    auto shift = [](TilerFeatures& list, double offset) {
        for (auto& feature : list) {
            shiftTilerFeatures(feature.geometry, offset);
            // The box has to move with the geometry, because later cuts decide by the box whether
            // a feature is kept, cut or dropped.
            feature.bbox.minX += offset;
            feature.bbox.maxX += offset;
        }
    };
    if (!left.empty()) {
        shift(left, 1.0);
        // Parts from the left world go before the middle ones and parts from the right world after
        // them, which fixes the order of the merged list.
        merged.insert(merged.begin(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
    }
    if (!right.empty()) {
        shift(right, -1.0);
        merged.insert(merged.end(), std::make_move_iterator(right.begin()), std::make_move_iterator(right.end()));
    }
    return merged;
}

}  // namespace vdr
