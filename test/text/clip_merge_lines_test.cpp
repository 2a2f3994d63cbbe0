/*
 * Checks line clipping and line merging on small integer geometries. Clipping is compared first
 * with exact hand-written results, then with GEOS on pseudo-random lines, where rounding to whole
 * units calls for tolerances. Merging is checked through the features it changes in place, and the
 * end keys by which inputs must share a key or differ.
 */
#include <vdr/layout/clip_lines.hpp>
#include <vdr/layout/merge_lines.hpp>
#include <vdr/text/sectioned_text.hpp>

#include <geos_c.h>
#include <gtest/gtest.h>

#include <optional>

using namespace vdr;

namespace {

// mergeConnectedLines accepts this local struct, so all it needs of a feature is found in these
// two members.
struct Feature {
    GeometryCollection geometry;
    std::optional<SectionedText> formattedText;
};

// The argument becomes the only line of the geometry, even when it has no points.
Feature labelled(TilePointList line, const std::u16string& label) {
    Feature feature{{std::move(line)}, SectionedText()};
    feature.formattedText->addTextSection(label, 1, {"Test Regular"}, 0, true);
    return feature;
}

}  // namespace

TEST(ClipLines, CutsToTheBox) {
    struct Case {
        GeometryCollection lines;
        GeometryCollection expected;
    } cases[] = {
        {{{{-100, 100}, {100, 100}}}, {{{0, 100}, {100, 100}}}},
        // Out and back in: two lines.
        {{{{10, 10}, {10, -10}, {20, -10}, {20, 10}}}, {{{10, 10}, {10, 0}}, {{20, 0}, {20, 10}}}},
        // Entirely outside, and a single point: nothing.
        {{{{-10, -10}, {-20, 30}}, {{5, 5}}}, {}},
        // A cut at y 10.5 rounds to 11.
        {{{{-1, 10}, {1, 11}}}, {{{0, 11}, {1, 11}}}},
        // Kept segments continue one line, their shared point stored twice.
        {{{{1, 1}, {2, 2}, {3, 1}}}, {{{1, 1}, {2, 2}, {2, 2}, {3, 1}}}},
        // The far edges are outside: the segment ends on x2.
        {{{{8000, 50}, {8400, 50}}}, {{{8000, 50}, {8192, 50}}}},
    };
    // The comparison is exact: the order of the parts, repeated points and rounded cuts all count.
    for (const auto& c : cases) {
        EXPECT_EQ(clipLinesToTile(c.lines, 0, 0, 8192, 8192), c.expected);
    }
}

TEST(ClipLines, AgreesWithGeosClipByRect) {
    GEOSContextHandle_t geos = GEOS_init_r();
    // A fixed seed gives the same lines on every run, so the round printed on failure is enough to
    // find the case again.
    std::uint32_t state = 12345;
    auto next = [&] {
        // Unsigned overflow wraps, which the generator relies on. The high 16 bits are used
        // because the low ones repeat after short periods. Values run from -2000 to 9999, past the
        // box on both sides: 50000 % 12000 - 2000 gives 0.
        state = state * 1664525u + 1013904223u;
        return std::int16_t(int(state >> 16) % 12000 - 2000);
    };
    for (int round = 0; round < 40; ++round) {
        TilePointList line;
        // Braced initialisers run left to right, so x is drawn before y whatever the compiler.
        for (int i = 0; i < 6; ++i)
            line.push_back({next(), next()});
        const GeometryCollection clipped = clipLinesToTile({line}, 0, 0, 8192, 8192);

        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos, unsigned(line.size()), 2);
        for (unsigned i = 0; i < line.size(); ++i)
            GEOSCoordSeq_setXY_r(geos, sequence, i, line[i].x, line[i].y);
        // The line string takes ownership of the sequence, so only the geometry is destroyed
        // below.
        GEOSGeometry* geosLine = GEOSGeom_createLineString_r(geos, sequence);
        GEOSGeometry* expected = GEOSClipByRect_r(geos, geosLine, 0, 0, 8192, 8192);

        double expectedLength = 0;
        GEOSLength_r(geos, expected, &expectedLength);
        double length = 0;
        std::vector<GEOSGeometry*> parts;
        for (const auto& part : clipped) {
            GEOSCoordSequence* s = GEOSCoordSeq_create_r(geos, unsigned(part.size()), 2);
            for (unsigned i = 0; i < part.size(); ++i)
                GEOSCoordSeq_setXY_r(geos, s, i, part[i].x, part[i].y);
            parts.push_back(GEOSGeom_createLineString_r(geos, s));
            double partLength = 0;
            GEOSLength_r(geos, parts.back(), &partLength);
            length += partLength;
        }
        // Up to rounding of each cut point (at most two per segment).
        EXPECT_NEAR(length, expectedLength, 2.0 * line.size()) << round;
        if (!parts.empty()) {
            // The collection takes over the parts, and destroying it frees them too; the vector
            // keeps only the pointer array.
            GEOSGeometry* ours =
                GEOSGeom_createCollection_r(geos, GEOS_MULTILINESTRING, parts.data(), unsigned(parts.size()));
            // Equal lengths could still lie in different places; this distance bounds how far the
            // two shapes stray from each other.
            double hausdorff = 0;
            GEOSHausdorffDistance_r(geos, ours, expected, &hausdorff);
            // A point cut at two edges is rounded twice, the second time along the moved segment.
            EXPECT_LE(hausdorff, 2.0) << round;
            GEOSGeom_destroy_r(geos, ours);
        } else {
            // When nothing is kept, GEOS may still find a sliver of up to one unit.
            EXPECT_LE(expectedLength, 1.0) << round;
        }
        GEOSGeom_destroy_r(geos, expected);
        GEOSGeom_destroy_r(geos, geosLine);
    }
    GEOS_finish_r(geos);
}

TEST(MergeLines, JoinsThreeLinesIntoOne) {
    // The first two lines don't touch; the third runs from (10, 0) to (20, 0) and has to connect
    // to both.
    std::vector<Feature> features{labelled({{0, 0}, {10, 0}}, u"Main"), labelled({{20, 0}, {30, 0}}, u"Main"),
                                  labelled({{10, 0}, {20, 0}}, u"Main")};
    mergeConnectedLines(features);
    EXPECT_EQ(features[0].geometry[0], (TilePointList{{0, 0}, {10, 0}, {20, 0}, {30, 0}}));
    // A line that was joined to another leaves its feature in the vector with an empty line, so
    // indices stay valid.
    EXPECT_TRUE(features[1].geometry[0].empty());
    EXPECT_TRUE(features[2].geometry[0].empty());
}

TEST(MergeLines, JoinsBeforeAndAfterOnlyWithTheSameLabel) {
    // Side starts at (30, 5), where the last Main line ends, and the unlabelled line starts at
    // (40, 5), where Side ends. The ends meet, so only the labels keep them apart.
    std::vector<Feature> features{labelled({{10, 0}, {20, 0}}, u"Main"),       labelled({{0, 0}, {10, 0}}, u"Main"),
                                  labelled({{20, 0}, {30, 5}}, u"Main"),       labelled({{30, 5}, {40, 5}}, u"Side"),
                                  Feature{{{{40, 5}, {50, 5}}}, std::nullopt}, labelled({}, u"Side")};
    // labelled() stores one line even for an empty argument; clearing gives a labelled feature
    // with no line at all, which the merge must get through.
    features.back().geometry.clear();
    mergeConnectedLines(features);
    // The second line is joined before the first, the third after it.
    EXPECT_EQ(features[0].geometry[0], (TilePointList{{0, 0}, {10, 0}, {20, 0}, {30, 5}}));
    EXPECT_TRUE(features[1].geometry[0].empty());
    EXPECT_TRUE(features[2].geometry[0].empty());
    // A different label, and no label at all: untouched.
    EXPECT_EQ(features[3].geometry[0], (TilePointList{{30, 5}, {40, 5}}));
    EXPECT_EQ(features[4].geometry[0], (TilePointList{{40, 5}, {50, 5}}));
}

// Swapped coordinates and a changed sign are tried because a key built from a plain sum or from
// absolute values would mix those points up.
TEST(MergeLines, EndKeysDependOnTextAndPoint) {
    EXPECT_EQ(lineEndKey(u"a", {1, 2}), lineEndKey(u"a", {1, 2}));
    EXPECT_NE(lineEndKey(u"a", {1, 2}), lineEndKey(u"b", {1, 2}));
    EXPECT_NE(lineEndKey(u"a", {1, 2}), lineEndKey(u"a", {2, 1}));
    EXPECT_NE(lineEndKey(u"a", {-1, 2}), lineEndKey(u"a", {1, 2}));
}
