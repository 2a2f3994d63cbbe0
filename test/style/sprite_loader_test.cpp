/*
 * Drives the sprite sheet loader through its requests, replies, background parsing and reports. In
 * most tests the file source holds each request until the test answers it by a piece of its URL,
 * and a recorder turns each report into one line of text. Parsing runs on the background
 * scheduler, so a test waits for an expected event, but lets a fixed time pass when it must show
 * that nothing more arrives. A sprite is first reported as requested and then as loaded or failed.
 * The last test runs the same path over a local HTTP server.
 */
#include <vdr/actor/scheduler.hpp>
#include <vdr/sprite/sprite_loader.hpp>
#include <vdr/storage/file_source.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/util/io.hpp>
#include <vdr/util/unique_id.hpp>

#include <support/http_test_server.hpp>
#include "source_test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace vdr;
using vdr::style::test::dataResponse;
using vdr::style::test::PendingFileSource;
using vdr::test::settle;
using vdr::test::waitFor;

namespace {

const std::string fixtures = std::string(VELDRA_FIXTURES) + "/style/sprite/";
// Two entries, so a complete load of this sheet reports 2 images. The second leaves out x and y,
// which is accepted.
const std::string sheetJson = R"({"square":{"x":20,"y":8,"width":16,"height":16},"red":{"width":16,"height":16}})";

Response failure(const std::string& message) {
    Response response;
    response.error = std::make_unique<Response::Error>(Response::Error::Reason::Server, message);
    return response;
}

// Each line is the kind of report, the sprite id or "none", and then the image count or error
// text, as in "loaded shop 2".
struct Recorder : SpriteSheetObserver {
    void onSpriteLoaded(const std::optional<style::Sprite>& sprite, std::vector<style::Image> images) override {
        events.push_back("loaded " + (sprite ? sprite->id : std::string("none")) + " " + std::to_string(images.size()));
        // The event is stored before the loader is destroyed. The loader's own call is still on
        // the stack at this point, so it must not touch its members after reporting.
        if (destroyOnReport)
            loaderToDestroy->reset();
    }
    void onSpriteError(const std::optional<style::Sprite>& sprite, std::exception_ptr error) override {
        std::string text;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = e.what();
        }
        events.push_back("error " + (sprite ? sprite->id : std::string("none")) + " " + text);
        if (destroyOnReport)
            loaderToDestroy->reset();
    }
    void onSpriteRequested(const std::optional<style::Sprite>& sprite) override {
        events.push_back("requested " + (sprite ? sprite->id : std::string("none")));
    }
    std::vector<std::string> events;
    bool destroyOnReport = false;
    // Points at the owning pointer, not at the loader, so that the test sees its own pointer
    // become null.
    std::unique_ptr<SpriteSheetLoader>* loaderToDestroy = nullptr;
};

class SpriteLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { make(1); }
    // Replaces any earlier loader. Each one gets a fresh tag for its background tasks and needs
    // the observer set again, since the observer belongs to the loader.
    void make(float ratio) {
        loader =
            std::make_unique<SpriteSheetLoader>(ratio, TaggedScheduler{util::nextUniqueId(), Scheduler::background()});
        loader->setObserver(&recorder);
    }
    const std::string png = *util::readFile(fixtures + "sheet.png");
    PendingFileSource files;
    Recorder recorder;
    // Declared last so that it is destroyed first, while the file source and recorder it was given
    // still exist.
    std::unique_ptr<SpriteSheetLoader> loader;
};

}  // namespace

TEST_F(SpriteLoaderTest, NoSpriteLoadsEmptyAtOnce) {
    // With no sprite the report comes before load returns, with no "requested" event and no
    // request made.
    loader->load(std::nullopt, files);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"loaded none 0"}));
    EXPECT_TRUE(files.requests.empty());
}

TEST_F(SpriteLoaderTest, RequestedUrlsFollowThePixelRatio) {
    struct Case {
        float ratio;
        const char* json;
        const char* image;
    } cases[] = {
        {1, "https://example.com/sprite.json?key=1", "https://example.com/sprite.png?key=1"},
        {0.5f, "https://example.com/sprite.json?key=1", "https://example.com/sprite.png?key=1"},
        {1.5f, "https://example.com/sprite@2x.json?key=1", "https://example.com/sprite@2x.png?key=1"},
        {2, "https://example.com/sprite@2x.json?key=1", "https://example.com/sprite@2x.png?key=1"},
    };
    for (const auto& c : cases) {
        // Cleared so that indexes 0 and 1 below are this ratio's requests.
        files.requests.clear();
        make(c.ratio);
        loader->load(style::Sprite("default", "https://example.com/sprite?key=1"), files);
        ASSERT_EQ(files.requests.size(), 2u);
        EXPECT_EQ(files.requests[0]->resource.url, c.json);
        EXPECT_EQ(files.requests[0]->resource.kind, Resource::Kind::SpriteJSON);
        EXPECT_EQ(files.requests[1]->resource.url, c.image);
        EXPECT_EQ(files.requests[1]->resource.kind, Resource::Kind::SpriteImage);
    }
}

TEST_F(SpriteLoaderTest, CompletePairIsParsedOffThreadAndReported) {
    loader->load(style::Sprite("shop", "https://example.com/sprite"), files);
    // One half of the pair is not enough to start a report.
    ASSERT_TRUE(files.answer(".json", dataResponse(sheetJson)));
    settle(50);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"requested shop"}));  // still waiting for the image
    ASSERT_TRUE(files.answer(".png", dataResponse(png)));
    ASSERT_TRUE(waitFor([&] { return recorder.events.size() == 2; }));
    EXPECT_EQ(recorder.events[1], "loaded shop 2");

    // Not modified: no parse.
    Response notModified;
    notModified.notModified = true;
    // The requests stay open after their first reply, so later replies act as updates.
    files.answer(".png", notModified);
    settle(150);
    EXPECT_EQ(recorder.events.size(), 2u);
    // New data: a second parse and report.
    files.answer(".json", dataResponse(R"({"red":{"width":16,"height":16}})"));
    // Only the JSON was sent again. The image received earlier completes the pair, and the new
    // JSON names one image instead of two.
    ASSERT_TRUE(waitFor([&] { return recorder.events.size() == 3; }));
    EXPECT_EQ(recorder.events[2], "loaded shop 1");
}

TEST_F(SpriteLoaderTest, FailedJsonWithGoodImageIsOneError) {
    loader->load(style::Sprite("default", "https://example.com/sprite"), files);
    files.answer(".json", failure("HTTP status code 404"));
    files.answer(".png", dataResponse(png));
    // A fixed wait, because a second error or a stray load would show up only later. The image
    // completes the pair but must add no event.
    settle(300);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"requested default", "error default HTTP status code 404"}));
}

TEST_F(SpriteLoaderTest, BadBodiesAreReportedAsErrors) {
    loader->load(style::Sprite("default", "https://example.com/sprite"), files);
    Response empty;
    // A reply without content still counts as having arrived. It is parsed as empty text, hence
    // the error at offset 0.
    empty.noContent = true;
    files.answer(".json", empty);
    files.answer(".png", dataResponse(png));
    ASSERT_TRUE(waitFor([&] { return recorder.events.size() == 2; }));
    EXPECT_EQ(recorder.events[1], "error default Failed to parse JSON: The document is empty. at offset 0");

    loader->load(style::Sprite("other", "https://example.com/other"), files);
    // The longer name directs the reply to the second load, as the first load's URL ends in .json
    // too.
    files.answer("other.json", dataResponse(sheetJson));
    // The JSON is good this time, so the error can come only from decoding the image.
    files.answer("other.png", dataResponse("GIF? no"));
    ASSERT_TRUE(waitFor([&] { return recorder.events.size() == 4; }));
    EXPECT_EQ(recorder.events[3], "error other Unsupported image type");
}

TEST_F(SpriteLoaderTest, ReloadCancelsTheEarlierRequestsAndDropsItsReplies) {
    loader->load(style::Sprite("default", "https://example.com/a"), files);
    files.answer("a.json", dataResponse(sheetJson));
    files.answer("a.png", dataResponse(png));  // parse of the first load is under way
    loader->load(style::Sprite("default", "https://example.com/b"), files);
    // The first two requests belong to the load of a. Loading the same id again has to cancel
    // both.
    EXPECT_TRUE(files.requests[0]->cancelled);
    EXPECT_TRUE(files.requests[1]->cancelled);
    settle(300);
    // The stale parse of a never reaches the observer.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"requested default", "requested default"}));
    files.answer("b.json", dataResponse(R"({"red":{"width":16,"height":16}})"));
    files.answer("b.png", dataResponse(png));
    ASSERT_TRUE(waitFor([&] { return recorder.events.size() == 3; }));
    // The count also shows which sheet was used: b names one image, while a would have given 2.
    EXPECT_EQ(recorder.events[2], "loaded default 1");
}

TEST_F(SpriteLoaderTest, NewDocumentDropsSheetsItDoesNotName) {
    // A document is the full list of sheets wanted. At the switch below, a has both replies and
    // may be parsing, while b still waits for its image, so both stages are covered.
    loader->loadDocument({style::Sprite("a", "https://example.com/a"), style::Sprite("b", "https://example.com/b")},
                         files);
    files.answer("a.json", dataResponse(sheetJson));
    files.answer("a.png", dataResponse(png));
    files.answer("b.json", dataResponse(sheetJson));
    loader->loadDocument({style::Sprite("c", "https://example.com/c")}, files);
    // b's requests are gone with its record; its late image changes nothing.
    EXPECT_FALSE(files.answer("b.png", dataResponse(png)));
    settle(300);
    // rfind with position 0 can match only at the start of the text, so this says that no event
    // begins with "loaded".
    for (const auto& event : recorder.events)
        EXPECT_EQ(event.rfind("loaded", 0), std::string::npos) << event;
    files.answer("c.json", dataResponse(sheetJson));
    files.answer("c.png", dataResponse(png));
    // Checking the last event avoids counting the "requested" lines that came before it.
    ASSERT_TRUE(waitFor([&] { return recorder.events.back() == "loaded c 2"; }));

    // An empty document acts like having no sprite: one empty report, made before the call
    // returns.
    loader->loadDocument({}, files);
    EXPECT_EQ(recorder.events.back(), "loaded none 0");
}

TEST_F(SpriteLoaderTest, DestroyedLoaderReportsNothing) {
    loader->load(style::Sprite("default", "https://example.com/sprite"), files);
    files.answer(".json", dataResponse(sheetJson));
    files.answer(".png", dataResponse(png));
    // Destroying the loader must also cut off work already handed to the scheduler, or a report
    // would come from an object that no longer exists.
    loader.reset();  // its parse is queued or running
    settle(300);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"requested default"}));
}

TEST_F(SpriteLoaderTest, ObserverMayDestroyTheLoaderFromItsReport) {
    recorder.destroyOnReport = true;
    recorder.loaderToDestroy = &loader;
    loader->load(style::Sprite("default", "https://example.com/sprite"), files);
    files.answer(".json", dataResponse(sheetJson));
    files.answer(".png", dataResponse(png));
    // The pointer is cleared from inside the report, so this wait ends only if a report was made.
    ASSERT_TRUE(waitFor([&] { return loader == nullptr; }, 3000)) << "the report waited on the loader's own lock";
    EXPECT_EQ(recorder.events.back(), "loaded default 2");

    // The same from an error report inside a response callback.
    make(1);
    recorder.destroyOnReport = true;
    loader->load(style::Sprite("default", "https://example.com/sprite"), files);
    // One failed half is reported without waiting for the image, and the report comes inside
    // answer(). No wait is needed, and the loader is gone before the callback has returned.
    files.answer(".json", failure("gone"));
    EXPECT_EQ(loader, nullptr);
}

TEST(SpriteLoaderRoad, LoadsOverHttp) {
    test::HttpTestServer server;
    const std::string png = *util::readFile(fixtures + "sheet.png");
    server.setHandler([&](const test::HttpTestServer::Request& request) {
        test::HttpTestServer::Reply reply;
        // Only the @2x names are served. With any other suffix the 404 would show up as an error
        // event.
        if (request.target == "/sprites/sheet@2x.json") {
            reply.body = sheetJson;
        } else if (request.target == "/sprites/sheet@2x.png") {
            reply.body = png;
        } else {
            reply.status = 404;
        }
        return reply;
    });
    StorageOptions options;
    // The in-memory mode keeps this test's cache off the disk.
    options.withCachePath("file:sprite-road?mode=memory");
    auto loaderSource =
        FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, options, ClientOptions());
    ASSERT_TRUE(loaderSource);
    Recorder recorder;
    // The ratio of 2 is what makes the loader ask for the @2x names served above.
    SpriteSheetLoader loader(2, TaggedScheduler{util::nextUniqueId(), Scheduler::background()});
    loader.setObserver(&recorder);
    loader.load(style::Sprite("poi", server.url("/sprites/sheet")), *loaderSource);
    // Accepts more than two events so that an extra one cannot make the wait time out. The limit
    // is longer because real connections are involved.
    ASSERT_TRUE(waitFor([&] { return recorder.events.size() >= 2; }, 10000));
    EXPECT_EQ(recorder.events[0], "requested poi");
    EXPECT_EQ(recorder.events[1], "loaded poi 2");
    // One request for the JSON and one for the image, with no repeats.
    ASSERT_EQ(server.requests().size(), 2u);
}
