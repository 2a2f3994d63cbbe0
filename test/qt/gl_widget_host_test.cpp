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
