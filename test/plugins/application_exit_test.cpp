#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

namespace {

QString fixture(const char* name) {
    return QStringLiteral(VELDRA_FIXTURES "/plugins/") + QString::fromLatin1(name);
}

class ApplicationExit : public ::testing::TestWithParam<const char*> {};

}  // namespace

// An application that leaves the engine to be destroyed after app.exec() returns, with no events
// processed after it, still ends: its maps are gone before the application is.
TEST_P(ApplicationExit, EndsWhenTheEngineOutlivesTheEventLoop) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X display (run under scripts/with-display.sh)";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QSG_RENDER_LOOP"), QString::fromLatin1(GetParam()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    QProcess host;
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(VELDRA_QML_EXIT_HOST),
               {fixture("quit_after_frames.qml"),
                qEnvironmentVariable("VELDRA_QML_IMPORT_DIR", QStringLiteral(VELDRA_QML_DIR)),
                QUrl::fromLocalFile(fixture("tiny_style.json")).toString()});
    ASSERT_TRUE(host.waitForStarted(10000));
    const bool ended = host.waitForFinished(30000);
    if (!ended) {
        host.kill();
        host.waitForFinished(5000);
    }
    const std::string output = host.readAllStandardError().toStdString();
    ASSERT_TRUE(ended) << "the application hung at exit:\n" << output;
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(host.exitCode(), 0) << output;
    // It drew the map before quitting, so a texture node held the map while the window went away.
    EXPECT_NE(output.find("frames with the map: 3"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(RenderLoops, ApplicationExit, ::testing::Values("basic", "threaded"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
