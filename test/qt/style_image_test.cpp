#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/log_capture.hpp"

#include <QVeldra/image_parameter.hpp>
#include <QVeldra/map.hpp>
#include <QVeldra/style_change.hpp>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using QVeldra::Map;

namespace {

// A white background under a second background drawn with the pattern "swatch": without the image
// the map stays white, with it every pixel shows the image.
const char* const patternStyle = R"({"version": 8, "sources": {}, "layers": [
    {"id": "white", "type": "background", "paint": {"background-color": "#ffffff"}},
    {"id": "swatch", "type": "background", "paint": {"background-pattern": "swatch"}}]})";

class StyleImageTest : public vdr::test::GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        settings.setCacheDatabasePath(QStringLiteral(":memory:"));
        settings.setMapMode(QVeldra::Settings::Static);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        map = std::make_unique<Map>(nullptr, settings, QSize(size.width, size.height), 1.0);
        map->createRenderer();
        map->updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
        QObject::connect(map.get(), &Map::needsRendering, map.get(), [this] { map->render(); });
        map->setStyleJson(patternStyle);
    }

    void TearDown() override {
        if (map) {
            map->destroyRenderer();
            map.reset();
        }
        GlContextFixture::TearDown();
    }

    // A still image of the map as it now is.
    QImage still(const std::string& name) {
        QSignalSpy finished(map.get(), &Map::staticRenderFinished);
        map->startStaticRender();
        EXPECT_TRUE(vdr::test::waitFor([&] { return !finished.isEmpty(); }, 20000)) << "the still image never finished";
        if (!finished.isEmpty()) {
            EXPECT_TRUE(finished.first().at(0).toString().isEmpty()) << finished.first().at(0).toString().toStdString();
        }
        QImage pixels = readPixels();
        save(pixels, name);
        return pixels;
    }

    static QImage solid(const QColor& color) {
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        image.fill(color);
        return image;
    }

    // The share of pixels within a few steps of the colour.
    static double shareOf(const QImage& image, const QColor& color) {
        int hits = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (std::abs(pixel.red() - color.red()) <= 3 && std::abs(pixel.green() - color.green()) <= 3 &&
                    std::abs(pixel.blue() - color.blue()) <= 3) {
                    ++hits;
                }
            }
        }
        return double(hits) / (image.width() * image.height());
    }

    QTemporaryDir directory;
    QVeldra::Settings settings;
    std::unique_ptr<Map> map;
};

}  // namespace

TEST_F(StyleImageTest, AddedImagesDrawAndRemovedImagesDrawNoMore) {
    const QColor red(220, 30, 40);
    const QColor blue(20, 60, 200);
    EXPECT_GT(shareOf(still("style_image_none"), Qt::white), 0.99) << "no image yet: the pattern layer draws nothing";

    // From a file, through an image parameter: the file is read when the command is made.
    const QString path = directory.filePath("swatch.png");
    ASSERT_TRUE(solid(red).save(path));
    QVeldra::ImageParameter parameter;
    parameter.setStyleId(QStringLiteral("swatch"));
    parameter.setSource(path);
    const QVeldra::StyleChanges added = QVeldra::StyleChange::addParameter(&parameter, QString());
    ASSERT_EQ(added.size(), 1u);
    ASSERT_TRUE(QFile::remove(path));
    added.front()->apply(map.get());
    EXPECT_GT(shareOf(still("style_image_file"), red), 0.99);

    // Replaced by an image in memory under the same id.
    QVeldra::StyleAddImage(QStringLiteral("swatch"), solid(blue)).apply(map.get());
    EXPECT_GT(shareOf(still("style_image_memory"), blue), 0.99);

    // Removed through the parameter: white again.
    for (const auto& change : QVeldra::StyleChange::removeParameter(&parameter)) {
        change->apply(map.get());
    }
    EXPECT_GT(shareOf(still("style_image_removed"), Qt::white), 0.99);

    // A file that cannot be read gives a null image, which draws nothing and breaks nothing.
    QVeldra::StyleAddImage(QStringLiteral("swatch"), directory.filePath("missing.png")).apply(map.get());
    EXPECT_GT(shareOf(still("style_image_missing"), Qt::white), 0.99);
    vdr::test::LogCapture log;
    QVeldra::StyleRemoveImage(QStringLiteral("swatch")).apply(map.get());
    EXPECT_TRUE(log.waitFor("Image 'swatch' is not present in style, cannot remove"))
        << "the null image was never added";
}

TEST_F(StyleImageTest, APatternTilesTheImageAsQPainterWould) {
    // Two colours in halves, so the tiling's period shows, judged against QPainter's tiling at the same phase.
    QImage halves(16, 16, QImage::Format_ARGB32_Premultiplied);
    halves.fill(QColor(240, 200, 20));
    QPainter(&halves).fillRect(0, 0, 8, 16, QColor(30, 140, 60));
    QVeldra::StyleAddImage(QStringLiteral("swatch"), halves).apply(map.get());
    const QImage drawn = still("style_image_halves");
    EXPECT_NEAR(shareOf(drawn, QColor(30, 140, 60)), 0.5, 0.1);
    EXPECT_NEAR(shareOf(drawn, QColor(240, 200, 20)), 0.5, 0.1);

    // Find the phase of the drawn pattern along the first row, then paint QPainter's tiling with it.
    int phase = 0;
    while (phase < 16 && drawn.pixelColor(phase, 0).green() > 170) {
        ++phase;
    }
    QImage reference(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&reference);
    painter.drawTiledPixmap(reference.rect(), QPixmap::fromImage(halves), QPoint((16 - phase) % 16, 0));
    painter.end();
    int mismatched = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (std::abs(drawn.pixelColor(x, y).green() - reference.pixelColor(x, y).green()) > 40) {
                ++mismatched;
            }
        }
    }
    save(reference, "style_image_halves_reference");
    // Columns at the colour edges may blend; nothing else may differ.
    EXPECT_LE(mismatched, 2 * 4 * drawn.height()) << "phase " << phase;
}
