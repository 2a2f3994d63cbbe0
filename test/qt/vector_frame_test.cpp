/*
 * Renders one style through the map renderer and paints the same tiles with QPainter, then
 * compares the two pictures by colour class and by ImageMagick's pixel count. The style JSON and
 * the list of reference layers are built from the same colours but repeat the widths and the order
 * by hand, so a change to one must be made in the other. The fixture loads the tiles, draws both
 * pictures and saves them during set-up, so each test starts from finished images.
 */
#include "frame_reference.hpp"
#include "still_frame.hpp"
#include "support/gl_context_fixture.hpp"

#include <QVeldra/settings.hpp>

#include <vdr/util/tile_data.hpp>

#include <QFile>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using vdr::test::FlatCamera;
using vdr::test::ReferenceLayer;

const QString tileFolder = QStringLiteral(VELDRA_FIXTURES "/qt/frame");

// The tiles' corner at 40.98 N 0 E, the view inside the four zoom-4 tiles.
const FlatCamera camera{40.979898, 0.0, 4.0, QSize(640, 480)};

// One colour per mapcolor7 class (1 to 7), then the fallback.
const std::array<QColor, 8> fillColors = {QColor("#e8c170"), QColor("#98c46e"), QColor("#e07b5a"), QColor("#a58fd6"),
                                          QColor("#6fb7b0"), QColor("#e6a1c0"), QColor("#b0b0b0"), QColor("#f4f4e8")};
const QColor water("#a9d3f0");
const QColor border("#505050");
const QColor coast("#1c4f8f");
const QColor dot("#d62728");

QString styleJson() {
    // Grows into a match expression of label and colour pairs with the fallback last: ["match",
    // ["get", "mapcolor7"], 1, "#e8c170", ... 7, "#b0b0b0", "#f4f4e8"].
    QString match = QStringLiteral(R"(["match", ["get", "mapcolor7"])");
    for (int i = 0; i < 7; ++i)
        match += QStringLiteral(", %1, \"%2\"").arg(i + 1).arg(fillColors[std::size_t(i)].name());
    match += QStringLiteral(", \"%1\"]").arg(fillColors[7].name());
    // All six values go into one arg call, which replaces the markers in a single pass. Chained
    // calls would search the text already inserted, so a percent sign and digit in the folder path
    // could be taken for a marker.
    return QStringLiteral(R"({"version": 8,
  "sources": {"ne": {"type": "vector", "tiles": ["file://%1/{z}/{x}/{y}.pbf"], "minzoom": 4, "maxzoom": 4}},
  "layers": [
    {"id": "water", "type": "background", "paint": {"background-color": "%2"}},
    {"id": "land", "type": "fill", "source": "ne", "source-layer": "countries", "paint": {"fill-color": %3}},
    {"id": "borders", "type": "line", "source": "ne", "source-layer": "countries",
     "paint": {"line-color": "%4", "line-width": 1.5}},
    {"id": "coast", "type": "line", "source": "ne", "source-layer": "coastline",
     "paint": {"line-color": "%5", "line-width": 2.5}},
    {"id": "tiny", "type": "circle", "source": "ne", "source-layer": "tiny_countries",
     "paint": {"circle-radius": 5, "circle-color": "%6", "circle-stroke-color": "#ffffff", "circle-stroke-width": 1.5}}
  ]})")
        .arg(tileFolder, water.name(), match, border.name(), coast.name(), dot.name());
}

// The layers stand in the order of the style's layers, which is the order of drawing.
// FewPixelsDiffer also relies on the coastline being at index 2.
std::vector<ReferenceLayer> referenceLayers() {
    ReferenceLayer land;
    land.kind = ReferenceLayer::Kind::Fill;
    land.sourceLayer = "countries";
    land.colorOf = [](const vdr::TileDataFeature& feature) {
        const auto value = feature.getValue("mapcolor7");
        for (std::int64_t i = 1; i <= 7; ++i) {
            // The class is compared as a signed, an unsigned and a floating-point number, so class
            // 3 gets fillColors[2] whichever of the three the feature holds.
            if (value && (*value == vdr::FeatureValue(i) || *value == vdr::FeatureValue(std::uint64_t(i)) ||
                          *value == vdr::FeatureValue(double(i))))
                return fillColors[std::size_t(i - 1)];
        }
        // A missing class, or one outside 1 to 7, takes the same fallback as the last entry of the
        // style's match.
        return fillColors[7];
    };
    ReferenceLayer borders;
    borders.kind = ReferenceLayer::Kind::Line;
    borders.sourceLayer = "countries";
    borders.color = border;
    borders.size = 1.5;
    // The copy keeps the line kind; source layer, colour and width are then replaced.
    ReferenceLayer coastline = borders;
    coastline.sourceLayer = "coastline";
    coastline.color = coast;
    coastline.size = 2.5;
    ReferenceLayer tiny;
    tiny.kind = ReferenceLayer::Kind::Circle;
    tiny.sourceLayer = "tiny_countries";
    tiny.color = dot;
    // For a circle the size is matched to the style's circle-radius, so this is 5 from centre to
    // edge, while for the lines it is the width.
    tiny.size = 5;
    tiny.strokeColor = Qt::white;
    tiny.strokeWidth = 1.5;
    return {land, borders, coastline, tiny};
}

std::vector<vdr::test::ReferenceTile> fixtureTiles() {
    std::vector<vdr::test::ReferenceTile> tiles;
    for (const auto& [x, y] : camera.coveringTiles(4)) {
        QFile file(tileFolder + QStringLiteral("/4/%1/%2.pbf").arg(x).arg(y));
        // A tile that cannot be opened is left out without an error here; the count of four
        // checked in SetUp turns that into a failure.
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            tiles.push_back({4, x, y, std::string(bytes.constData(), std::size_t(bytes.size()))});
        }
    }
    return tiles;
}

// The style's frame, drawn by the real renderer on the context's driver (llvmpipe; softpipe in the
// .softpipe CTest entry), beside QPainter's drawing of the same tiles.
class VectorFrame : public vdr::test::GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        // A skip or fatal failure in the base set-up only returns from that function, so it has to
        // be tested here before anything needs the context.
        if (IsSkipped() || HasFatalFailure())
            return;
        tiles = fixtureTiles();
        // Both drawings depend on these files. With a tile missing from both, the pictures could
        // still agree, so the count is checked before either is drawn.
        ASSERT_EQ(tiles.size(), 4u) << "the view lies inside the four fixture tiles";
        settings.setMapMode(QVeldra::Settings::Static);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        QString error;
        auto image = vdr::test::renderStillFrame(settings, styleJson(), camera, error);
        ASSERT_TRUE(image.has_value()) << error.toStdString();
        rendered = *image;
        reference = vdr::test::paintReference(camera, water, tiles, referenceLayers());
        // The driver is part of the file name so that the runs on the two drivers keep separate
        // pictures. The reference does not depend on the driver and has one name.
        const std::string driver = rendererName().find("softpipe") != std::string::npos ? "softpipe" : "llvmpipe";
        save(rendered, "veldra_vector_frame_" + driver);
        save(reference, "veldra_vector_frame_reference");
    }

    std::vector<vdr::test::ReferenceTile> tiles;
    QVeldra::Settings settings;
    QImage rendered;
    QImage reference;
};

TEST_F(VectorFrame, EachFillColourCoversWhatQPainterCovers) {
    std::vector<QColor> palette(fillColors.begin(), fillColors.end());
    // The eight fills come first and the count passed below is eight, so the water, line, dot and
    // stroke colours are in the palette without being classes under test.
    palette.insert(palette.end(), {water, border, coast, dot, Qt::white});
    const auto overlaps = vdr::test::classOverlaps(rendered, reference, palette, fillColors.size(), 60);
    const int classes = vdr::test::expectClassesCover(overlaps, 500, 0.98);
    EXPECT_GE(classes, 5) << "the view shows countries of most colour classes";

    // The water is the background colour; the lines and dots are where QPainter put them.
    const auto rest = vdr::test::classOverlaps(rendered, reference, {water, border, coast, dot, Qt::white}, 4, 60);
    // The results follow the order of the colours passed in: 0 water, 1 borders, 2 coast, 3
    // circles. The measure is intersection over union, so 0.85 means that of 100 pixels covered in
    // either picture at least 85 are covered in both.
    EXPECT_GE(rest[0].iou(), 0.99) << "water";
    EXPECT_GE(rest[1].iou(), 0.85) << "borders";
    EXPECT_GE(rest[2].iou(), 0.9) << "coast";
    EXPECT_GE(rest[3].iou(), 0.85) << "circles";
    EXPECT_GT(rest[3].reference, 50) << "the view shows tiny countries";
}

// ImageMagick's count of pixels that differ by more than 10% of the range: under 0.5% of the picture, while
// the same drawing without its coastline is well over it.
TEST_F(VectorFrame, FewPixelsDifferFromQPaintersDrawingByImageMagick) {
    constexpr double fuzz = 10;
    // For 640 x 480 this is 0.005 x 307200 = 1536 pixels.
    const double tolerance = 0.005 * camera.size.width() * camera.size.height();
    const auto error = vdr::test::imageMagickAbsoluteError(rendered, reference, fuzz);
    // No pixel count means that the comparison gave no result, so the test is skipped with the
    // reason rather than failed.
    if (!error.pixels)
        GTEST_SKIP() << error.reason;
    EXPECT_LE(*error.pixels, tolerance);

    auto layers = referenceLayers();
    // Index 2 is the coastline in referenceLayers. Without it the difference must exceed 2 x 1536
    // = 3072 pixels, which shows that the tolerance above can tell a lost layer from noise.
    layers.erase(layers.begin() + 2);
    const QImage noCoast = vdr::test::paintReference(camera, water, tiles, layers);
    const auto missing = vdr::test::imageMagickAbsoluteError(rendered, noCoast, fuzz);
    ASSERT_TRUE(missing.pixels) << missing.reason;
    EXPECT_GT(*missing.pixels, 2 * tolerance) << "a missing layer must not pass as a few stray pixels";
}

}  // namespace
