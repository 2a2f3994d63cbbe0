// A QOpenGLWidget application drawing the bundled map, run as its own process (widgets want a
// QApplication): what reaches the screen, and each order of tearing the widget and the map down.
#include "support/example_map.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace {

struct HostRun {
    bool ended = false;
    int exitCode = -1;
    std::string output;
};

HostRun runHost(const QString& scenario, const QString& outputDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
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

// Shares of the picture in the style's ocean colour and in any of its country colours.
struct Shares {
    double ocean = 0;
    double land = 0;
};

Shares sharesOf(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const auto near = [](QRgb pixel, QRgb colour) {
        return std::abs(qRed(pixel) - qRed(colour)) <= 6 && std::abs(qGreen(pixel) - qGreen(colour)) <= 6 &&
               std::abs(qBlue(pixel) - qBlue(colour)) <= 6;
    };
    const QRgb ocean = qRgb(0xa9, 0xcf, 0xe6);
    const std::array<QRgb, 7> land{qRgb(0xf3, 0xe3, 0xb5), qRgb(0xd9, 0xe8, 0xb8), qRgb(0xf5, 0xcf, 0xa9),
                                   qRgb(0xe3, 0xc9, 0xe6), qRgb(0xc9, 0xe0, 0xd8), qRgb(0xf2, 0xd0, 0xc4),
                                   qRgb(0xe8, 0xe4, 0xd0)};
    long oceanPixels = 0;
    long landPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (near(pixel, ocean)) {
                ++oceanPixels;
            } else if (std::any_of(land.begin(), land.end(), [&](QRgb c) { return near(pixel, c); })) {
                ++landPixels;
            }
        }
    }
    const double all = double(image.width()) * image.height();
    return {oceanPixels / all, landPixels / all};
}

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
    const Shares ownShares = sharesOf(own);
    const Shares screenShares = sharesOf(screen);
    EXPECT_GT(ownShares.ocean, 0.2);
    EXPECT_GT(ownShares.land, 0.1);
    EXPECT_GT(screenShares.ocean, 0.2) << "the screen shows no ocean";
    EXPECT_GT(screenShares.land, 0.1) << "the screen shows no land";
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
