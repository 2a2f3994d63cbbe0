// A QOpenGLWidget application drawing the bundled map, run as its own process (widgets want a
// QApplication): what reaches the screen, and each order of tearing the widget and the map down.
#include "bundled_map_shares.hpp"
#include "support/example_map.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

struct HostRun {
    bool ended = false;
    int exitCode = -1;
    std::string output;
};

HostRun runHost(const QString& scenario, const QString& outputDir, const QString& scaleFactor = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!scaleFactor.isEmpty()) {
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
    }
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(VELDRA_GL_WIDGET_HOST),
               {scenario, QString::fromStdString(vdr::test::exampleData() + "/style.json"), outputDir});
    HostRun run;
    if (!host.waitForStarted(10000)) {
        return run;
    }
    run.ended = host.waitForFinished(90000);
    if (!run.ended) {
        host.kill();
        host.waitForFinished(5000);
    }
    run.output = host.readAll().toStdString();
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    return run;
}

using Shares = vdr::test::BundledMapShares;

class GlWidgetHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "needs an X display (run under scripts/with-display.sh)";
        }
        ASSERT_TRUE(directory.isValid());
    }
    QTemporaryDir directory;
};

}  // namespace

// What the widget shows on the screen is the map it drew, not only what its framebuffer reads back.
TEST_F(GlWidgetHost, TheScreenShowsTheMapTheWidgetDrew) {
    const HostRun run = runHost(QStringLiteral("draw"), directory.path());
    ASSERT_TRUE(run.ended) << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const QImage own(directory.filePath(QStringLiteral("framebuffer.png")));
    const QImage screen(directory.filePath(QStringLiteral("screen.png")));
    ASSERT_FALSE(own.isNull());
    ASSERT_FALSE(screen.isNull());
    own.save(QStringLiteral("/tmp/gl_widget_host_framebuffer.png"));
    screen.save(QStringLiteral("/tmp/gl_widget_host_screen.png"));
    const Shares ownShares = vdr::test::bundledMapSharesOf(own);
    const Shares screenShares = vdr::test::bundledMapSharesOf(screen);
    EXPECT_GT(ownShares.ocean, 0.2);
    EXPECT_GT(ownShares.land, 0.1);
    EXPECT_GT(screenShares.ocean, 0.2) << "the screen shows no ocean";
    EXPECT_GT(screenShares.land, 0.1) << "the screen shows no land";
}

// The mean difference of every channel of two pictures of one size, 0 to 255.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

// The sum of the squared differences of neighbouring pixels: an edge drawn over twice the pixels gives half.
double edgeEnergy(const QImage& image) {
    const QImage x = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row + 1 < x.height(); ++row) {
        for (int column = 0; column + 1 < x.width(); ++column) {
            const int g = qGray(x.pixel(column, row));
            const double dx = qGray(x.pixel(column + 1, row)) - g, dy = qGray(x.pixel(column, row + 1)) - g;
            sum += dx * dx + dy * dy;
        }
    }
    return sum;
}

// On a screen scaled by 1.5 or 2 the widget's framebuffer holds device pixels, and the map in it, scaled down,
// is the map of an unscaled screen, drawn with the sharpness of the device pixels.
TEST_F(GlWidgetHost, OnAScaledScreenTheMapIsDrawnForTheDevicePixels) {
    const HostRun plain = runHost(QStringLiteral("draw"), directory.path());
    ASSERT_TRUE(plain.ended) << plain.output;
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    const QImage base(directory.filePath(QStringLiteral("framebuffer.png")));
    ASSERT_EQ(base.size(), QSize(256, 192));
    for (const char* factor : {"1.5", "2"}) {
        SCOPED_TRACE(factor);
        QTemporaryDir scaled;
        const HostRun run = runHost(QStringLiteral("draw"), scaled.path(), QString::fromLatin1(factor));
        ASSERT_TRUE(run.ended) << run.output;
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const QImage own(scaled.filePath(QStringLiteral("framebuffer.png")));
        const QImage screen(scaled.filePath(QStringLiteral("screen.png")));
        own.save(QStringLiteral("/tmp/gl_widget_host_framebuffer_x%1.png").arg(QString::fromLatin1(factor)));
        const double k = QString::fromLatin1(factor).toDouble();
        EXPECT_EQ(own.size(), QSize(qRound(256 * k), qRound(192 * k)));
        EXPECT_EQ(screen.size(), own.size());
        const Shares screenShares = vdr::test::bundledMapSharesOf(screen);
        EXPECT_GT(screenShares.ocean, 0.2) << "the screen shows no ocean";
        EXPECT_GT(screenShares.land, 0.1) << "the screen shows no land";
        const QImage down = own.scaled(base.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_LT(meanDifference(down, base), 4.5);
        // Edges as sharp in device pixels as on the unscaled screen: a map drawn for ratio 1 and stretched
        // over the device pixels comes out near 0.8.
        EXPECT_GT(edgeEnergy(own) / (k * edgeEnergy(base)), 1.0);
    }
}

// A widget of odd sides on a screen scaled by 1.5 has a framebuffer of its rounded device pixels; the map
// draws all of them, its top row and its last column too.
TEST_F(GlWidgetHost, AtAFractionalScaleTheMapDrawsEveryPixelOfAWidgetOfOddSides) {
    const HostRun run = runHost(QStringLiteral("draw-odd"), directory.path(), QStringLiteral("1.5"));
    ASSERT_TRUE(run.ended) << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const QImage own =
        QImage(directory.filePath(QStringLiteral("framebuffer.png"))).convertToFormat(QImage::Format_RGB32);
    own.save(QStringLiteral("/tmp/gl_widget_host_framebuffer_odd.png"));
    ASSERT_EQ(own.size(), QSize(302, 197));
    const auto undrawn = [&](int x, int y) {
        const QRgb p = own.pixel(x, y);
        return qRed(p) + qGreen(p) + qBlue(p) < 30;
    };
    int top = 0, right = 0;
    for (int x = 0; x < own.width(); ++x)
        top += undrawn(x, 0);
    for (int y = 0; y < own.height(); ++y)
        right += undrawn(own.width() - 1, y);
    EXPECT_EQ(top, 0) << "undrawn pixels in the top row";
    EXPECT_EQ(right, 0) << "undrawn pixels in the last column";
}

struct Teardown {
    const char* scenario;
    const char* reached;  // what the host prints once it got as far as the scenario goes
};

class GlWidgetHostTeardown : public GlWidgetHost, public ::testing::WithParamInterface<Teardown> {};

// Each order ends the application normally: no crash, no hang, no error.
TEST_P(GlWidgetHostTeardown, EndsCleanly) {
    const HostRun run = runHost(QString::fromLatin1(GetParam().scenario), directory.path());
    ASSERT_TRUE(run.ended) << "the application hung:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(GetParam().reached), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("loading failed"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Orders, GlWidgetHostTeardown,
                         ::testing::Values(Teardown{"map-first", "map, then widget"},
                                           Teardown{"widget-first", "widget, then map"},
                                           Teardown{"exit-while-loading", "tile requests open"}),
                         [](const ::testing::TestParamInfo<Teardown>& info) {
                             std::string name(info.param.scenario);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });
