/*
 * Checks how an elevation tile stores its pixels inside a one-pixel border, how that border is
 * refilled from neighbouring tiles, and how pixel bytes turn into metres. Tiles are filled by
 * patterned, and word predicts the value at a position, so a comparison shows which pixel a copy
 * came from and not merely that something was copied. Coordinates run from -1 to 256, where -1 and
 * 256 name the border of a 256-pixel tile.
 */
#include <vdr/tile/elevation_data.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace vdr;

namespace {

// Every pixel a distinct word, offset so neighbours differ from this tile.
PremultipliedRgbaImage patterned(std::uint32_t side, std::uint32_t base) {
    PremultipliedRgbaImage image(Size{side, side});
    auto* words = reinterpret_cast<std::uint32_t*>(image.data.get());
    for (std::uint32_t i = 0; i < side * side; ++i)
        words[i] = base + i;
    return image;
}

// Row-major like the fill in patterned, so side must equal the side of that image. With base 1000,
// (255, 0) gives 1255 and (0, 255) gives 1000 + 255 * 256 = 66280.
std::uint32_t word(std::uint32_t base, std::int32_t x, std::int32_t y, std::int32_t side = 256) {
    return base + std::uint32_t(y * side + x);
}

// The fourth entry of the vector is subtracted, so an encoding that starts below sea level carries
// a positive number there.
double elevation(RasterDEMEncoding encoding, double r, double g, double b) {
    const auto u = unpackVector(encoding);
    return r * u[0] + g * u[1] + b * u[2] - u[3];
}

}  // namespace

TEST(ElevationData, BorderCopiesTheNearestEdgePixel) {
    ElevationData dem(patterned(256, 1000), RasterDEMEncoding::Terrarium);
    // The side leaves the border out, while the row pitch and the stored image count it at both
    // ends: 256 + 2 = 258.
    EXPECT_EQ(dem.side, 256);
    EXPECT_EQ(dem.rowPitch, 258);
    EXPECT_EQ(dem.image->size, (Size{258, 258}));
    EXPECT_EQ(dem.encoding, RasterDEMEncoding::Terrarium);
    EXPECT_EQ(dem.get(-1, -1), word(1000, 0, 0));
    EXPECT_EQ(dem.get(256, -1), word(1000, 255, 0));
    EXPECT_EQ(dem.get(-1, 256), word(1000, 0, 255));
    EXPECT_EQ(dem.get(256, 256), word(1000, 255, 255));
    for (std::int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(dem.get(i, i), word(1000, i, i));
        EXPECT_EQ(dem.get(-1, i), word(1000, 0, i));
        EXPECT_EQ(dem.get(256, i), word(1000, 255, i));
        EXPECT_EQ(dem.get(i, -1), word(1000, i, 0));
        EXPECT_EQ(dem.get(i, 256), word(1000, i, 255));
    }
}

TEST(ElevationData, RefusesNonSquareImages) {
    // A tall strip is a few hundred bytes of PNG; its height squared must not be allocated before the refusal.
    for (const Size size : {Size{256, 255}, Size{1, 200000}, Size{200000, 1}}) {
        PremultipliedRgbaImage image(size);
        try {
            ElevationData dem(image, RasterDEMEncoding::Ostrel);
            // Reached only when the constructor did not throw. It records the failure without
            // leaving the loop, so the remaining sizes are still tried.
            ADD_FAILURE() << "no error for " << size.width << " x " << size.height;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "raster-dem tiles must be square.");
        }
    }
}

TEST(ElevationData, BackfillTakesOnlyWhatLiesInTheBorder) {
    struct Case {
        std::int8_t dx, dy;
        // Border pixels of this tile that change, with the neighbour pixel they take.
        std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> changed;
    };
    std::vector<Case> cases;
    {  // all eight neighbours
        // With dx = 1 the neighbour lies to the right, so column 256 of this tile is column 0 of
        // the neighbour, row by row. Rows grow downwards, which makes dy = -1 the top.
        Case right{1, 0, {}};
        for (int y = 0; y < 256; ++y)
            right.changed.push_back({{256, y}, {0, y}});
        cases.push_back(right);
        Case top{0, -1, {}};
        for (int x = 0; x < 256; ++x)
            top.changed.push_back({{x, -1}, {x, 255}});
        cases.push_back(top);
        Case left{-1, 0, {}};
        for (int y = 0; y < 256; ++y)
            left.changed.push_back({{-1, y}, {255, y}});
        cases.push_back(left);
        Case bottom{0, 1, {}};
        for (int x = 0; x < 256; ++x)
            bottom.changed.push_back({{x, 256}, {x, 0}});
        cases.push_back(bottom);
        // A diagonal neighbour meets this tile in a single corner pixel.
        cases.push_back({1, -1, {{{256, -1}, {0, 255}}}});
        cases.push_back({-1, 1, {{{-1, 256}, {255, 0}}}});
        cases.push_back({-1, -1, {{{-1, -1}, {255, 255}}}});
        cases.push_back({1, 1, {{{256, 256}, {0, 0}}}});
    }
    // The neighbour's words start at 500000 and this tile's end at 66535, so no pixel can match by
    // coincidence.
    const ElevationData neighbour(patterned(256, 500000), RasterDEMEncoding::Ostrel);
    for (const auto& c : cases) {
        ElevationData dem(patterned(256, 1000), RasterDEMEncoding::Ostrel);
        // The border already holds copies of the tile's own edge before any backfill, so changes
        // are counted against an untouched twin.
        ElevationData before(patterned(256, 1000), RasterDEMEncoding::Ostrel);
        dem.backfillBorder(neighbour, c.dx, c.dy);
        std::size_t differing = 0;
        for (int y = -1; y <= 256; ++y)
            for (int x = -1; x <= 256; ++x)
                differing += dem.get(x, y) != before.get(x, y);
        // Together with the loop below, an equal count proves that nothing beyond the listed
        // pixels changed: 256 for a side, 1 for a corner.
        EXPECT_EQ(differing, c.changed.size()) << int(c.dx) << "," << int(c.dy);
        for (const auto& [at, from] : c.changed) {
            EXPECT_EQ(dem.get(at.first, at.second), word(500000, from.first, from.second))
                << int(c.dx) << "," << int(c.dy) << " at " << at.first << "," << at.second;
        }
    }
}

TEST(ElevationData, EncodingsGiveZeroMetresForTheirZeroPixels) {
    EXPECT_NEAR(elevation(RasterDEMEncoding::Terrarium, 128, 0, 0), 0.0, 1e-9);
    // 1 * 65536 + 134 * 256 + 160 = 100000 steps of 0.1 m, which is exactly the offset of 10000 m.
    EXPECT_NEAR(elevation(RasterDEMEncoding::Ostrel, 1, 134, 160), 0.0, 1e-3);
    // The vectors agree with the byte formulas elsewhere too.
    EXPECT_NEAR(elevation(RasterDEMEncoding::Terrarium, 130, 16, 128), 2 * 256 + 16 + 0.5, 1e-6);
    EXPECT_NEAR(elevation(RasterDEMEncoding::Ostrel, 2, 0, 10), (2 * 65536 + 10) * 0.1 - 10000, 1e-2);
}
