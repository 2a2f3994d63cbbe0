/*
 * Checks how projected features are cut to a band between k1 and k2 on one axis, and how they are
 * copied across the antimeridian. The decision falls in steps: bounds of the whole list, then the
 * box of a feature, then its points and segments, and the tests take these steps one by one. The
 * helpers build geometry with marker values for importance and area, so a kept value can be told
 * from a computed one. The last test compares the cut into two halves at once with two separate
 * cuts.
 */
#include <vdr/geometry/tiler_clip.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace vdr;

namespace {

auto props() {
    return std::make_shared<const PropertyMap>(PropertyMap{{"k", 1}});
}

// Each point gets importance 0.5, which the cut does not give to the points it adds (those get
// 1.0), so the tests can tell old points from new. The length is the sum of the segments, and
// clipEnd equals it because the line is still whole.
TilerLineString line(std::initializer_list<std::pair<double, double>> xy) {
    TilerLineString l;
    for (auto [x, y] : xy)
        l.push_back({x, y, 0.5});
    for (std::size_t i = 0; i + 1 < l.size(); ++i)
        l.length += std::hypot(l[i + 1].x - l[i].x, l[i + 1].y - l[i].y);
    l.clipEnd = l.length;
    return l;
}

TilerLinearRing ring(std::initializer_list<std::pair<double, double>> xy) {
    TilerLinearRing r;
    for (auto [x, y] : xy)
        r.push_back({x, y, 1.0});
    // Deliberately unrelated to the ring's real area, so a cut or shift that recomputed the area
    // would be noticed.
    r.area = 0.123;
    return r;
}

TilerFeatures clipX(const TilerFeatures& f, double k1, double k2, bool metrics = false) {
    // The list bounds -1 and 2 reach at least as far as the bands used here, so they settle
    // nothing and each feature is judged by its own box.
    return clipTilerFeatures<TilerAxis::X>(f, k1, k2, -1, 2, metrics);
}

std::vector<double> xs(const std::vector<TilerPoint>& points) {
    std::vector<double> out;
    for (const auto& p : points)
        out.push_back(p.x);
    return out;
}

}  // namespace

TEST(TilerClip, BoxesDecideWholeFeatures) {
    // Box from exactly k1 to just below k2: copied as it is.
    TilerFeatures inside{{line({{0.25, 0.1}, {0.4999, 0.2}}), props(), 1}};
    // The box runs from 0.25 to 0.4999, so the feature counts as inside the half-open range from
    // 0.25 up to 0.5 and keeps the same properties pointer.
    auto out = clipX(inside, 0.25, 0.5);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].geometry.get<TilerLineString>().size(), 2u);
    EXPECT_EQ(out[0].properties, inside[0].properties);  // shared, not copied

    // A box that starts exactly at k2 is outside, while one that starts at k1 is inside, so a lone
    // point on the border of two adjoining bands lands in just one of them.
    TilerFeatures atK2{{TilerPoint{0.5, 0.1, 0}, props(), {}}};
    EXPECT_TRUE(clipX(atK2, 0.25, 0.5).empty());
    TilerFeatures atK1{{TilerPoint{0.25, 0.1, 0}, props(), {}}};
    EXPECT_EQ(clipX(atK1, 0.25, 0.5).size(), 1u);

    // The box of a feature without geometry is inside out (minimum above maximum), so it passes
    // the inside test for each of these bands.
    TilerFeatures empty{{EmptyGeometry{}, props(), {}}};
    for (auto [k1, k2] : {std::pair{0.0, 0.5}, {0.5, 1.0}, {-1.0, 2.0}}) {
        auto cut = clipX(empty, k1, k2);
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_TRUE(cut[0].geometry.is<EmptyGeometry>());
    }
    // Whole-list bounds settle the list without looking at features.
    EXPECT_EQ(clipTilerFeatures<TilerAxis::X>(atK2, 0.0, 0.4, 0.6, 0.7, false).size(), 0u);
    // The bounds contradict the point at 0.5 on purpose: 0.6 to 0.7 drops the list and 0.1 to 0.2
    // keeps it, which shows that the point itself is not consulted.
    EXPECT_EQ(clipTilerFeatures<TilerAxis::X>(atK2, 0.0, 0.4, 0.1, 0.2, false).size(), 1u);
}

TEST(TilerClip, MultiPointKeepsBothBounds) {
    TilerMultiPoint points;
    for (double x : {0.1, 0.25, 0.3, 0.5, 0.7})
        points.push_back({x, 0.5, 0});
    // The box from 0.1 to 0.7 straddles the band, so the points are tested singly, and here both
    // ends are closed: 0.5 stays, although a feature whose box starts at 0.5 would be dropped.
    auto out = clipX({{points, props(), {}}}, 0.25, 0.5);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(xs(out[0].geometry.get<TilerMultiPoint>()), (std::vector<double>{0.25, 0.3, 0.5}));
    EXPECT_EQ(out[0].pointCount, 3u);
}

TEST(TilerClip, LineLeavingAndReenteringGivesTwoPieces) {
    TilerFeatures f{{line({{0.3, 0.1}, {0.6, 0.1}, {0.6, 0.9}, {0.3, 0.9}}), props(), 5}};
    // On the Y axis the line goes out once, between y 0.1 and 0.9, so one piece remains: the first
    // two points and a new one at y 0.5.
    auto once = clipTilerFeatures<TilerAxis::Y>(f, 0.0, 0.5, -1, 2, false);
    ASSERT_EQ(once.size(), 1u);
    ASSERT_TRUE(once[0].geometry.is<TilerLineString>());
    EXPECT_EQ(once[0].geometry.get<TilerLineString>().size(), 3u);
    EXPECT_EQ(once[0].pointCount, 3u);

    // On the X axis the line leaves at 0.5 on its first segment and comes back at 0.5 on its last.
    // Without metrics both pieces stay in one feature as a multi line.
    auto plain = clipX(f, 0.2, 0.5);
    ASSERT_EQ(plain.size(), 1u);
    const auto& pieces = plain[0].geometry.get<TilerMultiLineString>();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(xs(pieces[0]), (std::vector<double>{0.3, 0.5}));
    EXPECT_EQ(xs(pieces[1]), (std::vector<double>{0.5, 0.3}));

    // With metrics each piece needs its own clipStart and clipEnd, so the feature is split in two
    // that share id and properties. The full length 0.3 + 0.8 + 0.3 = 1.4 stays on both.
    auto metrics = clipX(f, 0.2, 0.5, true);
    ASSERT_EQ(metrics.size(), 2u);
    for (const auto& piece : metrics) {
        EXPECT_TRUE(piece.geometry.is<TilerLineString>());
        EXPECT_EQ(piece.id, FeatureIdentifier(5));
        EXPECT_EQ(piece.properties, f[0].properties);
        EXPECT_NEAR(piece.geometry.get<TilerLineString>().length, 1.4, 1e-12);
    }
    const auto& first = metrics[0].geometry.get<TilerLineString>();
    EXPECT_NEAR(first.clipStart, 0.0, 1e-12);
    EXPECT_NEAR(first.clipEnd, 0.2, 1e-12);
    // The second piece enters after 0.3 + 0.8 + 0.1 = 1.2 and runs to the end of the line at 1.4.
    const auto& second = metrics[1].geometry.get<TilerLineString>();
    EXPECT_NEAR(second.clipStart, 1.2, 1e-12);
    EXPECT_NEAR(second.clipEnd, 1.4, 1e-12);
    EXPECT_EQ(metrics[1].pointCount, 2u);
}

TEST(TilerClip, SegmentAcrossTheWholeBand) {
    TilerLineString l = line({{0.0, 0.0}, {1.0, 0.0}});
    std::vector<TilerLineString> pieces;
    // Both ends of the only segment lie outside the band, so one segment has to yield an entry
    // point and an exit point, each with importance 1.0.
    clipTilerLine<TilerAxis::X>(l, 0.25, 0.75, true, pieces);
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].size(), 2u);
    EXPECT_EQ(pieces[0][0].importance, 1.0);
    EXPECT_EQ(pieces[0][1].importance, 1.0);
    EXPECT_DOUBLE_EQ(pieces[0].clipStart, 0.25);
    EXPECT_DOUBLE_EQ(pieces[0].clipEnd, 0.75);
    EXPECT_DOUBLE_EQ(pieces[0].length, 1.0);

    // The run starts at the piece's own clipStart, and reversed lines are cut alike.
    TilerLineString cutBefore = line({{1.0, 0.0}, {0.0, 0.0}});
    // Stands for a line that an earlier cut has shortened. Going from x 1 to 0 it enters at 0.75,
    // after 0.25, and leaves at 0.25, after 0.75, which added to 2.0 gives 2.25 and 2.75. The
    // length of 5.0 is passed on, not measured again.
    cutBefore.clipStart = 2.0;
    cutBefore.length = 5.0;
    pieces.clear();
    clipTilerLine<TilerAxis::X>(cutBefore, 0.25, 0.75, true, pieces);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_DOUBLE_EQ(pieces[0].clipStart, 2.25);
    EXPECT_DOUBLE_EQ(pieces[0].clipEnd, 2.75);
    EXPECT_EQ(pieces[0].length, 5.0);

    // Without metrics the piece carries zeros and points keep their importance.
    pieces.clear();
    clipTilerLine<TilerAxis::X>(line({{0.0, 0.0}, {0.5, 0.0}, {1.0, 0.0}}), 0.25, 0.75, false, pieces);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(xs(pieces[0]), (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ(pieces[0][1].importance, 0.5);
    EXPECT_EQ(pieces[0].clipStart, 0.0);
    EXPECT_EQ(pieces[0].clipEnd, 0.0);
}

TEST(TilerClip, LineOutsideInAStraddlingFeatureGivesNoPiece) {
    TilerMultiLineString lines;
    lines.push_back(line({{0.1, 0.1}, {0.9, 0.1}}));
    lines.push_back(line({{0.8, 0.2}, {0.9, 0.3}}));
    // The box of the whole feature runs from 0.1 to 0.9, so both lines have to be cut; the second
    // lies past 0.5 and must leave no empty piece behind.
    auto out = clipX({{lines, props(), {}}}, 0.2, 0.5);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].geometry.is<TilerLineString>());  // one piece narrows to a line
    EXPECT_EQ(xs(out[0].geometry.get<TilerLineString>()), (std::vector<double>{0.2, 0.5}));
}

TEST(TilerClip, PolygonRingsAreCutClosedOrDropped) {
    TilerPolygon polygon;
    polygon.push_back(ring({{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}, {0.1, 0.1}}));  // straddles
    polygon.push_back(ring({{0.7, 0.3}, {0.8, 0.3}, {0.8, 0.4}, {0.7, 0.3}}));              // outside
    polygon.push_back(ring({{0.3, 0.3}, {0.35, 0.3}, {0.35, 0.35}, {0.3, 0.3}}));           // inside
    // The first ring gains points at 0.2 and 0.5 on its lower side, then at 0.5 and 0.2 on its
    // upper side. Its own start at 0.1 is cut away, so the new first point has to be repeated at
    // the end to close the ring.
    auto out = clipX({{polygon, props(), {}}}, 0.2, 0.5);
    ASSERT_EQ(out.size(), 1u);
    const auto& rings = out[0].geometry.get<TilerPolygon>();
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(xs(rings[0]), (std::vector<double>{0.2, 0.5, 0.5, 0.2, 0.2}));
    EXPECT_EQ(rings[0].front().y, rings[0].back().y);
    EXPECT_EQ(rings[0].area, 0.123);  // carried unchanged
    EXPECT_EQ(xs(rings[1]), xs(polygon[2]));

    TilerMultiPolygon multi;
    multi.push_back(polygon);
    TilerPolygon away;
    away.push_back(polygon[1]);
    multi.push_back(away);
    // The polygon in away loses its only ring and disappears with it, leaving one polygon in a
    // geometry that is still a multi polygon.
    auto cutMulti = clipX({{multi, props(), {}}}, 0.2, 0.5);
    ASSERT_TRUE(cutMulti[0].geometry.is<TilerMultiPolygon>());  // never narrowed
    EXPECT_EQ(cutMulti[0].geometry.get<TilerMultiPolygon>().size(), 1u);
}

TEST(TilerClip, CollectionMembersAreCutInOrder) {
    TilerGeometryCollection members;
    members.push_back(TilerPoint{0.3, 0.5, 0});
    members.push_back(TilerPoint{0.9, 0.5, 0});
    members.push_back(TilerPoint{0.5, 0.5, 0});  // at k2: kept like a multi point's
    members.push_back(line({{0.1, 0.5}, {0.4, 0.5}}));
    // The point at 0.9 is dropped and the others close up, so the line moves from index 3 to index
    // 2.
    auto out = clipX({{members, props(), {}}}, 0.2, 0.5);
    const auto& cut = out[0].geometry.get<TilerGeometryCollection>();
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[1].get<TilerPoint>().x, 0.5);
    EXPECT_EQ(xs(cut[2].get<TilerLineString>()), (std::vector<double>{0.2, 0.4}));
}

TEST(TilerWrap, CopiesAcrossTheAntimeridian) {
    TilerFeatures middle{{line({{0.1, 0.5}, {0.9, 0.5}}), props(), {}}};
    // The line stays further than the buffer of 0.05 from both world edges, so no copy is made.
    auto same = wrapTilerFeatures(middle, 0.05, false);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(xs(same[0].geometry.get<TilerLineString>()), (std::vector<double>{0.1, 0.9}));

    TilerFeatures edge{{line({{0.98, 0.5}, {1.02, 0.5}}), props(), 9}};
    // The line crosses x = 1, so the world's own piece comes first and a copy moved by -1 follows,
    // running from -0.02 to 0.02. The box has to move along with the points, since later cuts
    // decide by it.
    auto wrapped = wrapTilerFeatures(edge, 0.05, false);
    ASSERT_EQ(wrapped.size(), 2u);
    EXPECT_EQ(xs(wrapped[0].geometry.get<TilerLineString>()), (std::vector<double>{0.98, 1.02}));
    const auto shifted = xs(wrapped[1].geometry.get<TilerLineString>());
    EXPECT_NEAR(shifted[0], -0.02, 1e-12);
    EXPECT_NEAR(shifted[1], 0.02, 1e-12);
    EXPECT_NEAR(wrapped[1].bbox.minX, -0.02, 1e-12);
    EXPECT_NEAR(wrapped[1].bbox.maxX, 0.02, 1e-12);
    EXPECT_EQ(wrapped[1].id, FeatureIdentifier(9));

    TilerFeatures withEmpty{{EmptyGeometry{}, props(), {}}, {TilerPoint{0.5, 0.5, 0}, props(), {}}};
    // Output order is the copy moved by +1, the world itself, then the copy moved by -1. The
    // inside-out box of the empty feature fits all three, so its minX of 2 shows up as 3, 2 and 1,
    // while the point at 0.5 appears once.
    auto thrice = wrapTilerFeatures(withEmpty, 0.05, false);
    ASSERT_EQ(thrice.size(), 4u);
    EXPECT_TRUE(thrice[0].geometry.is<EmptyGeometry>());
    EXPECT_EQ(thrice[0].bbox.minX, 3.0);  // shifted by +1
    EXPECT_TRUE(thrice[1].geometry.is<EmptyGeometry>());
    EXPECT_TRUE(thrice[2].geometry.is<TilerPoint>());
    EXPECT_EQ(thrice[3].bbox.minX, 1.0);  // shifted by -1
}

TEST(TilerWrap, ShiftMovesOnlyX) {
    TilerGeometryCollection members;
    members.push_back(line({{0.1, 0.2}, {0.3, 0.4}}));
    TilerMultiPolygon mp;
    TilerPolygon poly;
    poly.push_back(ring({{0.1, 0.1}, {0.2, 0.1}, {0.2, 0.2}, {0.1, 0.1}}));
    mp.push_back(poly);
    members.push_back(mp);
    TilerGeometry g = members;
    // The shift has to go down through the collection, the multi polygon, its polygon and the
    // ring; y values and the stored area stay as they were.
    shiftTilerFeatures(g, 1.0);
    const auto& out = g.get<TilerGeometryCollection>();
    EXPECT_DOUBLE_EQ(out[0].get<TilerLineString>()[1].x, 1.3);
    EXPECT_DOUBLE_EQ(out[0].get<TilerLineString>()[1].y, 0.4);
    EXPECT_DOUBLE_EQ(out[1].get<TilerMultiPolygon>()[0][0][2].x, 1.2);
    EXPECT_EQ(out[1].get<TilerMultiPolygon>()[0][0].area, 0.123);
}

// Both halves at once give what a cut to each gives: features wholly inside
// one band, in the overlap, across both, outside both, and one without
// geometry, whose box sits inside every band.
TEST(TilerClip, BothHalvesAtOnceMatchACutToEach) {
    const auto features = [] {
        TilerFeatures list;
        list.emplace_back(line({{0.1, 0.5}, {0.3, 0.6}}), props(), 1);              // left only
        list.emplace_back(line({{0.7, 0.5}, {0.9, 0.6}}), props(), 2);              // right only
        list.emplace_back(TilerPoint{0.5, 0.5, 0}, props(), 3);                     // in the overlap
        list.emplace_back(line({{0.2, 0.5}, {0.8, 0.5}}), props(), 4);              // across both
        list.emplace_back(line({{0.45, 0.5}, {0.8, 0.5}}), props(), 5);             // inside right, across left's edge
        list.emplace_back(EmptyGeometry{}, props(), 6);                             // no geometry
        list.emplace_back(line({{0.3, 0.2}, {0.5, 0.2}, {0.3, 0.3}}), props(), 7);  // leaves and comes back
        return list;
    };
    // Reduces each feature to id, geometry kind, point count and box in x. to_string writes six
    // decimals, so smaller differences do not count.
    const auto summary = [](const TilerFeatures& list) {
        std::vector<std::string> out;
        for (const auto& f : list)
            out.push_back(std::to_string(f.id.get<std::int64_t>()) + "/" + std::to_string(f.geometry.which()) + "/" +
                          std::to_string(f.pointCount) + "/" + std::to_string(f.bbox.minX) + "/" +
                          std::to_string(f.bbox.maxX));
        return out;
    };
    for (const bool metrics : {false, true}) {
        // The bounds are the true ones, then loose ones that settle nothing, then 0.6 to 0.9,
        // which by themselves drop the list for the left band (0.6 is past 0.55) and keep it whole
        // for the right one.
        for (const auto& [minAll, maxAll] : {std::pair{0.1, 0.9}, {-1.0, 2.0}, {0.6, 0.9}}) {
            const TilerFeatures whole = features();
            const auto left = clipTilerFeatures<TilerAxis::X>(whole, 0.0, 0.55, minAll, maxAll, metrics);
            const auto right = clipTilerFeatures<TilerAxis::X>(whole, 0.45, 1.0, minAll, maxAll, metrics);
            auto [first, second] =
                clipTilerFeaturesInTwo<TilerAxis::X>(features(), 0.0, 0.55, 0.45, 1.0, minAll, maxAll, metrics);
            EXPECT_EQ(summary(first), summary(left)) << metrics << " " << minAll;
            EXPECT_EQ(summary(second), summary(right)) << metrics << " " << minAll;
        }
    }
    // A list of such features alone has its box inside out as well: both halves take it whole.
    TilerFeatures bare;
    bare.emplace_back(EmptyGeometry{}, props(), 8);
    // Bounds of 2.0 and -1.0 pass as inside, since 2.0 is past both starts and -1.0 below both
    // ends, but also as outside, since 2.0 is past both ends. The inside test has to win or the
    // feature would be lost.
    auto [left, right] = clipTilerFeaturesInTwo<TilerAxis::X>(std::move(bare), 0.0, 0.55, 0.45, 1.0, 2.0, -1.0, false);
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(right.size(), 1u);
}
