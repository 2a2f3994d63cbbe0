/*
 * Drives an image source through its loading states with scripted responses in place of a network,
 * and records the notifications it sends. A test sets a URL, queues an answer, calls
 * loadDescription and then waits on the run loop, because the outcome arrives later. The answer
 * must be queued before the load that consumes it. The checks cover the order of notifications,
 * the number of requests, and which image and coordinates the source holds afterwards.
 */
#include "source_test_support.hpp"

#include <vdr/style/sources/image_source.hpp>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::dataResponse;
using vdr::style::test::RecordingObserver;
using vdr::style::test::ScriptedFileSource;
using vdr::test::settle;
using vdr::test::waitFor;

namespace {

// Encodes a real PNG in memory, so the decoder runs on genuine data. The width and height can be
// recognised again in the decoded image.
std::string pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor(255, 0, 0, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

const std::array<GeoPoint, 4> corners{GeoPoint(40, -10), GeoPoint(40, 10), GeoPoint(30, 10), GeoPoint(30, -10)};

// The source is declared last and therefore destroyed first, while the observer it points to and
// the file source it loaded from still exist.
struct ImageSourceLoading : ::testing::Test {
    ScriptedFileSource fileSource;
    RecordingObserver observer;
    ImageSource source{"img", corners};
    void SetUp() override { source.setObserver(&observer); }
};

}  // namespace

TEST_F(ImageSourceLoading, WithoutURLItIsLoadedSilentlyAndHasNoImage) {
    source.loadDescription(fileSource);
    EXPECT_TRUE(source.isLoaded());
    EXPECT_TRUE(observer.calls.empty());
    EXPECT_TRUE(fileSource.requests.empty());
    EXPECT_FALSE(source.imageImpl().getImage());
    EXPECT_FALSE(source.getAttribution());
}

TEST_F(ImageSourceLoading, UndecodableBytesReportTheErrorThenLoaded) {
    source.setURL("https://example.test/broken.png");
    EXPECT_TRUE(observer.calls.empty()) << "a new URL on an idle source notifies nobody";
    fileSource.answers.push_back(dataResponse("this is not an image"));
    source.loadDescription(fileSource);
    // Waits for two notifications rather than for the first, so the comparison sees the error and
    // the "loaded" that follows it. Bytes that cannot be decoded still leave the source loaded,
    // just without an image.
    ASSERT_TRUE(waitFor([&] { return observer.calls.size() >= 2; }));
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"error: Unsupported image type", "loaded"}));
    EXPECT_TRUE(source.isLoaded());
    EXPECT_FALSE(source.imageImpl().getImage());
    ASSERT_EQ(fileSource.requests.size(), 1u);
    EXPECT_EQ(fileSource.requests[0].kind, Resource::Kind::Image);
    EXPECT_EQ(fileSource.requests[0].url, "https://example.test/broken.png");
}

TEST_F(ImageSourceLoading, DecodedImageSurvivesNewCoordinatesAndReloadsOnlyForANewURL) {
    source.setURL("https://example.test/a.png");
    fileSource.answers.push_back(dataResponse(pngBytes(3, 2)));
    source.loadDescription(fileSource);
    ASSERT_TRUE(waitFor([&] { return source.isLoaded(); }));
    EXPECT_EQ(observer.calls, std::vector<std::string>{"loaded"});
    const auto image = source.imageImpl().getImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size.width, 3u);
    EXPECT_EQ(image->size.height, 2u);

    // Holds the state from before the move. setCoordinates has to put a new state in place and
    // leave this one alone, so the snapshot must still show the old corner below.
    const auto snapshot = source.impl();
    const std::array<GeoPoint, 4> moved{GeoPoint(1, 1), GeoPoint(1, 2), GeoPoint(0, 2), GeoPoint(0, 1)};
    source.setCoordinates(moved);
    EXPECT_EQ(observer.calls.back(), "changed");
    EXPECT_EQ(source.imageImpl().getImage(), image);
    EXPECT_EQ(source.imageImpl().getCoordinates()[1], GeoPoint(1, 2));
    EXPECT_EQ(static_cast<const ImageSource::Impl&>(*snapshot).getCoordinates()[1], corners[1]);

    // Loading again with the same URL must send no request; settle gives a stray one time to
    // appear before the count is checked.
    source.loadDescription(fileSource);
    settle(20);
    EXPECT_EQ(fileSource.requests.size(), 1u);

    source.setURL("https://example.test/b.png");
    // The source was already loaded, so a new URL is announced, unlike on the idle source above,
    // and it counts as not loaded until the new image arrives.
    EXPECT_EQ(observer.calls.back(), "description");
    EXPECT_FALSE(source.isLoaded());
    Response empty;
    empty.noContent = true;
    fileSource.answers.push_back(empty);
    source.loadDescription(fileSource);
    ASSERT_TRUE(waitFor([&] { return observer.calls.back() != "description"; }));
    EXPECT_EQ(observer.calls.back(), "error: unexpectedly empty image url");
    EXPECT_EQ(fileSource.requests.size(), 2u);
    // An empty response, unlike undecodable bytes, leaves the source unloaded. The previous image
    // stays in place.
    EXPECT_FALSE(source.isLoaded());
    EXPECT_EQ(source.imageImpl().getImage(), image);
}
