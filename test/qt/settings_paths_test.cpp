// Settings as hosts write them: cache databases at relative paths, in folders
// that do not exist, on a read-only file system, at a folder or at a file that
// is no database, asset roots written relatively, and resource transforms that
// answer oddly. A map made with any of them still draws its style over the
// network; the cache keeps what it can.
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"

#include "still_frame.hpp"

#include <QVeldra/map.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using QVeldra::Map;

namespace {

const char* const blueStyle = R"({"version": 8, "sources": {}, "layers": [{"id": "bg", "type": "background",
    "paint": {"background-color": "#0080ff"}}]})";

class SettingsPaths : public vdr::test::GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(folder.isValid());
        previousDirectory = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folder.path()));
        server.setHandler([this](const vdr::test::HttpTestServer::Request&) {
            ++requests;
            vdr::test::HttpTestServer::Reply reply;
            reply.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "max-age=3600"}};
            reply.body = blueStyle;
            return reply;
        });
    }

    void TearDown() override {
        QDir::setCurrent(previousDirectory);
        GlContextFixture::TearDown();
    }

    // The centre pixel of a still of the style at `url` made with `settings`, or the still's error.
    QString centre(QVeldra::Settings settings, const QString& url) {
        settings.setMapMode(QVeldra::Settings::Static);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        QString error;
        const auto image = vdr::test::renderPreparedStill(
            settings, QSize(16, 16), 1.0, [&](Map& map) { map.setStyleUrl(url); }, error);
        return image ? image->pixelColor(8, 8).name() : "error: " + error;
    }

    QTemporaryDir folder;
    QString previousDirectory;
    vdr::test::HttpTestServer server;
    int requests = 0;
};

}  // namespace

TEST_F(SettingsPaths, AnyCachePathStillDrawsAndAUsableOneCaches) {
    QFile garbage(folder.filePath("garbage.db"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    struct Case {
        QString path;
        bool caches;
    };
    const std::vector<Case> cases = {
        {"relative.db", true},
        {"in/missing/folders.db", false},
        {folder.filePath("missing/cache.db"), false},
        {"/proc/veldra-cache.db", false},  // read-only, whoever runs the test
        {folder.path(), false},
        {folder.filePath("garbage.db"), true},  // moved aside and made anew
        {":memory:", false},
    };
    const QString url = QString::fromStdString(server.url("/style.json"));
    for (const auto& [path, caches] : cases) {
        SCOPED_TRACE(path.toStdString());
        QVeldra::Settings settings;
        settings.setCacheDatabasePath(path);
        requests = 0;
        EXPECT_EQ(centre(settings, url).toStdString(), "#0080ff");
        EXPECT_EQ(requests, 1);
        // A second map of the same settings reads the style from a cache that works.
        requests = 0;
        EXPECT_EQ(centre(settings, url).toStdString(), "#0080ff");
        EXPECT_EQ(requests, caches ? 0 : 1);
    }
    EXPECT_TRUE(QFile::exists(folder.filePath("relative.db"))) << "relative to the working folder";
    EXPECT_FALSE(QDir(folder.filePath("in")).exists());
}

TEST_F(SettingsPaths, AssetRootsAndTransformsInOddForms) {
    ASSERT_TRUE(QDir(folder.path()).mkpath("assets/styles"));
    QFile style(folder.filePath("assets/styles/blue.json"));
    ASSERT_TRUE(style.open(QIODevice::WriteOnly));
    style.write(blueStyle);
    style.close();
    ASSERT_TRUE(QFile::copy(style.fileName(), folder.filePath("outside.json")));
    const QString asset = QStringLiteral("asset://styles/blue.json");
    const QString network = QString::fromStdString(server.url("/style.json"));
    const std::string file = "file://" + folder.filePath("assets/styles/blue.json").toStdString();

    struct Case {
        const char* name;
        QString assetPath;
        QVeldra::Settings::ResourceTransformFunction transform;
        QString url;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"relative root", "assets", {}, asset, "#0080ff"},
        {"root with a trailing slash", folder.filePath("assets") + "/", {}, asset, "#0080ff"},
        {"missing root", folder.filePath("nothing"), {}, asset, "error: Unknown error"},
        {"empty root", "", {}, QStringLiteral("asset://assets/styles/blue.json"), "error: Unknown error"},
        {"escape from the root", "assets", {}, QStringLiteral("asset://../outside.json"), "error: Unknown error"},
        {"transform to a file", {}, [&](const std::string&) { return file; }, network, "#0080ff"},
        {"transform to nothing",
         {},
         [](const std::string&) { return std::string(); },
         network,
         "error: HTTP status code 0"},
        {"transform to a relative URL",
         {},
         [](const std::string&) { return std::string("styles/blue.json"); },
         network,
         "error: HTTP status code 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVeldra::Settings settings;
        if (!c.assetPath.isNull()) {
            settings.setAssetPath(c.assetPath);
        }
        if (c.transform) {
            settings.setResourceTransform(c.transform);
        }
        vdr::test::LogCapture log;
        EXPECT_EQ(centre(settings, c.url).toStdString(), c.expected.toStdString()) << log.text();
    }
}
