/*
 * Checks the stroke-font text drawn over a tile for debugging by comparing vertex and index
 * buffers with what the glyph table predicts. The table itself is first held against a Hershey
 * font file, and the helpers then use that table to work out how many points a text has and where
 * its first point lands. The middle tests build TileDebugGeometry directly and vary its mode, tile
 * state and suffix. The last one goes through TileDrawItem::prepare and changes a tile step by
 * step to see when the geometry is kept, replaced or dropped.
 */
#include <vdr/renderer/buckets/stroke_font.hpp>
#include <vdr/renderer/buckets/tile_debug_geometry.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/tile_debug_text.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/transform_state.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using namespace vdr;

namespace {

const char* const hersheySimplex = "/usr/share/hershey-fonts/rowmans.jhf";

const OverscaledTileID tile{5, 0, {4, 3, 2}};
const Timestamp modifiedAt = util::timestampFromSeconds(1700000000);
const Timestamp expiresAt = util::timestampFromSeconds(1700003600);

// Points drawn for a text: every pair that does not lift the pen.
std::size_t pointsOf(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) {
        // A character without a glyph adds no points, which matches the geometry skipping such
        // bytes.
        if (const StrokeGlyph* g = strokeGlyph(c)) {
            for (int i = 0; i < g->count; ++i) {
                // Points are stored as flat x, y pairs, so (0, 5), (3, 5), (-1, -1), (3, 0) counts
                // as 3.
                n += !(g->points[2 * i] == -1 && g->points[2 * i + 1] == -1);
            }
        }
    }
    return n;
}

// Where the first point of a text's first glyph lands with the pen at (50, baseline).
gfx::Vertex2S firstPoint(char c, double baseline) {
    // The character must have a glyph that begins with a point, so a space will not do.
    const StrokeGlyph* g = strokeGlyph(c);
    // Glyph units are scaled by 5, and y is subtracted because glyphs count upwards while vertex y
    // grows downwards: (4, 21) at baseline 200 lands at (70, 95).
    return {std::int16_t(std::lround(50 + 5.0 * g->points[0])),
            std::int16_t(std::lround(baseline - 5.0 * g->points[1]))};
}

// An empty suffix still leaves the space after the status word.
std::string statusLine(const std::string& status, const std::string& suffix) {
    return toString(tile) + " - " + status + " " + suffix;
}

}  // namespace

TEST(StrokeFont, EqualsTheRomanSimplexHersheyFont) {
    std::ifstream in(hersheySimplex);
    if (!in) {
        GTEST_SKIP() << hersheySimplex << " is missing: install Debian's hershey-fonts-data";
    }
    std::string line;
    // The file holds one glyph per line in ASCII order, starting with the space.
    int code = 32;
    while (code <= 126 && std::getline(in, line)) {
        // The count in columns 5 to 7 includes the leading pair of side margins, so the glyph
        // itself has one pair fewer.
        const int count = std::stoi(line.substr(5, 3));
        const std::string data = line.substr(8);
        // Stops before a record of another length could be read at wrong offsets.
        ASSERT_EQ(data.size(), std::size_t(2 * count)) << code;
        // Coordinates are letters relative to 'R': margins 'J' and 'Z' give -8 and 8, a width of
        // 16.
        const int left = data[0] - 'R';
        const int right = data[1] - 'R';
        const StrokeGlyph* glyph = strokeGlyph(char(code));
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->width, right - left) << char(code);
        // Must hold before the loop below, which indexes the glyph's points by the file's count.
        ASSERT_EQ(glyph->count, count - 1) << char(code);
        for (int i = 1; i < count; ++i) {
            const std::string pair = data.substr(2 * i, 2);
            const int x = glyph->points[2 * (i - 1)];
            const int y = glyph->points[2 * (i - 1) + 1];
            // The file lifts the pen with " R", which the table stores as (-1, -1), unshifted by
            // the margin.
            if (pair == " R") {
                EXPECT_EQ(x, -1) << char(code) << " " << i;
                EXPECT_EQ(y, -1) << char(code) << " " << i;
            } else {
                // The font's y grows downwards from its baseline at 9.
                EXPECT_EQ(x, pair[0] - 'R' - left) << char(code) << " " << i;
                // For example '[' is 9 in the file and becomes 0, on the baseline, while 'F' is
                // -12 and becomes 21.
                EXPECT_EQ(y, 9 - (pair[1] - 'R')) << char(code) << " " << i;
            }
        }
        ++code;
    }
    // A file that ends early would leave the code below 127, so this proves that all 95 printable
    // characters were compared.
    EXPECT_EQ(code, 127);
    EXPECT_EQ(strokeGlyph('\x1f'), nullptr);
    EXPECT_EQ(strokeGlyph('\x7f'), nullptr);
    // This is negative where char is signed, so the lookup has to reject values below the table as
    // well as above it.
    EXPECT_EQ(strokeGlyph(char(0xC3)), nullptr);
}

TEST(TileDebugGeometry, LinesByDebugMode) {
    struct Case {
        std::uint32_t mode;
        bool withExpiry;
        std::size_t points;
        double timesBaseline;  // 0: no time lines
    };
    const std::string modified = "modified: " + util::formatIsoTime(modifiedAt);
    const std::string expires = "expires: " + util::formatIsoTime(expiresAt);
    const std::string status = statusLine("complete", "src");
    // Without an expiry both time lines are left out, even though the modified time is given. Mode
    // 0 draws nothing.
    const Case cases[] = {
        {TileDebugGeometry::timestamps, true, pointsOf(modified) + pointsOf(expires), 200},
        {TileDebugGeometry::timestamps | TileDebugGeometry::parseStatus, true,
         pointsOf(status) + pointsOf(modified) + pointsOf(expires), 400},
        {TileDebugGeometry::timestamps | TileDebugGeometry::parseStatus, false, pointsOf(status), 0},
        {TileDebugGeometry::parseStatus, true, pointsOf(status), 0},
        {0, true, 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<Timestamp> expiry = c.withExpiry ? std::optional(expiresAt) : std::nullopt;
        TileDebugGeometry debug(tile, true, true, modifiedAt, expiry, c.mode, "src");
        ASSERT_EQ(debug.vertices->elements(), c.points) << c.mode;
        // Holds for mode 0 too, where the one segment has no vertices.
        ASSERT_EQ(debug.segments.size(), 1u);
        EXPECT_EQ(debug.segments[0].vertexLength, c.points);
        EXPECT_EQ(debug.segments[0].indexLength, debug.indices->elements());
        if (c.mode & TileDebugGeometry::parseStatus) {
            EXPECT_EQ(debug.vertices->at(0), firstPoint(status[0], 200));
        }
        if (c.timesBaseline != 0) {
            // The time lines come last, so this skips the status points if there are any: it is 0
            // in the first case and pointsOf(status) in the second.
            const std::size_t at = c.points - pointsOf(modified) - pointsOf(expires);
            EXPECT_EQ(debug.vertices->at(at), firstPoint('m', c.timesBaseline)) << c.mode;
            // Lines are 200 apart, so "expires" sits at 400 without a status line and at 600 below
            // one.
            EXPECT_EQ(debug.vertices->at(at + pointsOf(modified)), firstPoint('e', c.timesBaseline + 200)) << c.mode;
        }
    }
}

// Complete takes precedence over renderable, and a tile that is neither is pending. The word is
// recognised by the number of points it draws.
TEST(TileDebugGeometry, StatusWords) {
    struct Case {
        bool renderable, complete;
        const char* status;
    };
    for (const Case c : {Case{true, true, "complete"}, Case{false, true, "complete"}, Case{true, false, "renderable"},
                         Case{false, false, "pending"}}) {
        TileDebugGeometry debug(tile, c.renderable, c.complete, std::nullopt, std::nullopt,
                                TileDebugGeometry::parseStatus, "s");
        EXPECT_EQ(debug.vertices->elements(), pointsOf(statusLine(c.status, "s"))) << c.status;
    }
}

TEST(TileDebugGeometry, StrokesPairConsecutivePointsWhileThePenIsDown) {
    TileDebugGeometry debug(tile, true, true, std::nullopt, std::nullopt, TileDebugGeometry::parseStatus, "");
    const auto& indices = debug.indices->vector();
    // The indices form a list of separate lines, two per stroke, and the loop reads them in pairs.
    ASSERT_EQ(indices.size() % 2, 0u);
    for (std::size_t i = 0; i < indices.size(); i += 2) {
        EXPECT_EQ(indices[i] + 1, indices[i + 1]);
    }
    // Every vertex ends at least one stroke except where a glyph's pen goes down.
    EXPECT_LT(indices.size() / 2, debug.vertices->elements());
}

TEST(TileDebugGeometry, SpacesAdvanceAndOtherBytesAreSkipped) {
    const std::uint32_t mode = TileDebugGeometry::parseStatus;
    TileDebugGeometry plain(tile, true, true, std::nullopt, std::nullopt, mode, "ab");
    TileDebugGeometry spaced(tile, true, true, std::nullopt, std::nullopt, mode, "a b");
    // The literal is split because a 'b' straight after \x01 would be read as another hex digit of
    // the escape.
    TileDebugGeometry accented(tile, true, true, std::nullopt, std::nullopt, mode,
                               "a\xC3\xA9\x01"
                               "b");
    // A space adds no vertices, so equal counts let the three buffers be compared index by index.
    ASSERT_EQ(plain.vertices->elements(), spaced.vertices->elements());
    ASSERT_EQ(plain.vertices->elements(), accented.vertices->elements());
    const std::size_t bPoints = pointsOf("b");
    const std::size_t n = plain.vertices->elements();
    // The 'b' is drawn last, so its points are the final ones in each buffer.
    for (std::size_t i = n - bPoints; i < n; ++i) {
        // The shift is the space's width at scale 5: a width of 16 would move the letter by 80.
        EXPECT_EQ(spaced.vertices->at(i)[0] - plain.vertices->at(i)[0], 5 * strokeGlyph(' ')->width);
        EXPECT_EQ(spaced.vertices->at(i)[1], plain.vertices->at(i)[1]);
        EXPECT_EQ(accented.vertices->at(i), plain.vertices->at(i));
    }
}

namespace {

// The smallest concrete Tile: its state changes only when the test sets the fields itself.
class StatusTile final : public Tile {
public:
    StatusTile() : Tile(Kind::Geometry, tile, "src", nullptr) {}
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<TileDrawData>(); }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return false; }
};

}  // namespace

TEST(TileDebugGeometry, DrawItemsRemakeItOnlyWhenWhatItTellsChanges) {
    StatusTile statusTile;
    statusTile.renderable = true;
    TileDrawItem item({0, tile.canonical}, statusTile);
    TransformState state;
    const FrameMatrices matrices(state);
    // The returned pointer is owned by the item. Once a later call has replaced the geometry, the
    // old pointer serves only for comparing addresses and must not be read.
    auto prepare = [&](std::uint32_t debugOptions) {
        item.prepare(SourcePrepareParameters{matrices, debugOptions, nullptr, "src"});
        return item.debugGeometry.get();
    };
    EXPECT_EQ(prepare(0), nullptr);
    const TileDebugText* first = prepare(TileDebugGeometry::parseStatus);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->state.renderable);
    // The status line ends with the source id, drawn in the stroke font.
    EXPECT_EQ(first->vertices->elements(), TileDebugGeometry(tile, true, false, std::nullopt, std::nullopt,
                                                             TileDebugGeometry::parseStatus, "src")
                                               .vertices->elements());
    EXPECT_EQ(prepare(TileDebugGeometry::parseStatus), first);  // nothing changed: kept

    statusTile.loaded = true;  // now complete
    const TileDebugText* completed = prepare(TileDebugGeometry::parseStatus);
    EXPECT_NE(completed, first);
    EXPECT_TRUE(completed->state.complete);

    // The modified time is part of what is compared, so a new one remakes the geometry even while
    // the mode shows no time lines.
    statusTile.modified = modifiedAt;
    const TileDebugText* dated = prepare(TileDebugGeometry::parseStatus);
    EXPECT_NE(dated, completed);
    const TileDebugText* timed = prepare(TileDebugGeometry::parseStatus | TileDebugGeometry::timestamps);
    EXPECT_NE(timed, dated);
    EXPECT_EQ(timed->state.debugMode, TileDebugGeometry::parseStatus | TileDebugGeometry::timestamps);
    // Debug text lives only while debug options are on.
    EXPECT_EQ(prepare(0), nullptr);
}
