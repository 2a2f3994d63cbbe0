/*
 * Runs a GlyphStore against a local HTTP server and checks when consumers are called, what their
 * slots hold and how many requests go out. Ids are grouped into ranges of 256; a range already
 * settled is answered during getGlyphs, while one still open is normally fetched through the file
 * source and answered later. Several tests hold a reply on the server to stop the store halfway,
 * act, and then release it. An id without a glyph still gets a slot, only an empty one. The
 * observer records requests, loads and errors by range, apart from the consumers.
 */
#include <vdr/text/glyph_store.hpp>

#include <vdr/storage/file_source_registry.hpp>
#include <vdr/util/system_font_glyph_renderer.hpp>

#include <support/http_test_server.hpp>
#include <support/log_capture.hpp>
#include <support/storage_test_support.hpp>
#include "text_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;
using vdr::test::HttpTestServer;

namespace {

// The space matters: it reaches the server as %20, which is the form serveRanges compares with.
const FontStack regular{"Test Regular"};
const std::string cjkFamily = "WenQuanYi Zen Hei";

// Keeps one entry per notification, so calls.size() tells a single answer from a repeated one.
struct RecordingConsumer final : GlyphConsumer {
    void onGlyphsAvailable(GlyphsByFont glyphs) override { calls.push_back(std::move(glyphs)); }
    std::vector<GlyphsByFont> calls;
};

struct RecordingObserver final : GlyphStoreObserver {
    void onGlyphsLoaded(const FontStack& stack, const GlyphIdRange& range) override {
        loaded.emplace_back(stack, range);
    }
    void onGlyphsError(const FontStack& stack, const GlyphIdRange& range, std::exception_ptr error) override {
        // An exception_ptr gives no access to its message, so the error is thrown again and caught
        // here to read it.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
        errorRanges.emplace_back(stack, range);
    }
    void onGlyphsRequested(const FontStack& stack, const GlyphIdRange& range) override {
        requested.emplace_back(stack, range);
    }
    std::vector<std::pair<FontStack, GlyphIdRange>> loaded, requested, errorRanges;
    std::vector<std::string> errors;
};

// Builds a request for one font stack. A test that needs a second stack adds it to the glyphs map
// itself.
GlyphDependencies needs(const FontStack& stack, GlyphIDs ids) {
    GlyphDependencies dependencies;
    dependencies.glyphs[stack] = std::move(ids);
    return dependencies;
}

// Serves the committed ranges of "Test Regular" by their URL.
HttpTestServer::Reply serveRanges(const HttpTestServer::Request& request) {
    // Besides serving live requests, this builds the replies given to releaseAll, from a request
    // written by hand with the same target. An unknown target gets 404, so a wrongly built URL
    // shows up as an error on the observer.
    HttpTestServer::Reply reply;
    reply.headers = {{"Content-Type", "application/x-protobuf"}};
    if (request.target == "/fonts/Test%20Regular/0-255.pbf") {
        reply.body = vdr::test::textFixture("range_0_255.pbf");
    } else if (request.target == "/fonts/Test%20Regular/256-511.pbf") {
        reply.body = vdr::test::textFixture("range_256_511.pbf");
    } else {
        reply.status = 404;
    }
    return reply;
}

class GlyphStoreTest : public ::testing::Test {
protected:
    // The handler, observer and URL must be in place before the first getGlyphs. Tests that need
    // other replies replace the handler later, which affects only requests that arrive after that.
    void SetUp() override {
        fileSource = FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, vdr::test::uniqueOptions(),
                                                             ClientOptions());
        ASSERT_TRUE(fileSource);
        server.setHandler(serveRanges);
        store.setObserver(&observer);
        store.setGlyphURL(server.url("/fonts/{fontstack}/{range}.pbf"));
    }

    // The five seconds are an upper limit for a condition that should come true. To show that
    // something does not happen, the tests spin for a fixed short time and check afterwards.
    bool wait(const std::function<bool()>& predicate) { return vdr::test::waitUntil(predicate, 5000ms); }

    HttpTestServer server;
    std::shared_ptr<FileSource> fileSource;
    RecordingObserver observer;
    // Declared last and so destroyed first, while the observer it was given by address, the file
    // source and the server still exist.
    GlyphStore store{std::make_unique<SystemFontGlyphRenderer>(cjkFamily)};
};

// The map is keyed by the hash of the stack. A stack that was not part of the answer makes at()
// throw, which fails the test. The reference is valid only as long as the map passed in.
const GlyphsByID& of(const GlyphsByFont& glyphs, const FontStack& stack) {
    return glyphs.at(hashFontStack(stack));
}

}  // namespace

TEST_F(GlyphStoreTest, TwoConsumersOfOneRangeShareOneRequest) {
    RecordingConsumer a, b;
    store.getGlyphs(a, needs(regular, {65, 66}), fileSource);
    store.getGlyphs(b, needs(regular, {67}), fileSource);
    // Both calls come before any reply could be handled, so the second has to join the request
    // already under way instead of starting its own.
    EXPECT_TRUE(a.calls.empty());
    ASSERT_TRUE(wait([&] { return a.calls.size() == 1 && b.calls.size() == 1; }));
    // The wait ends at the first answer to both. The extra time lets a second notification or
    // request show itself before the counts are checked.
    vdr::test::spin(100ms);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 1u);
    ASSERT_EQ(server.requests().size(), 1u);
    ASSERT_EQ(observer.requested.size(), 1u);
    EXPECT_EQ(observer.requested[0].second, GlyphIdRange(0, 255, 0));
    ASSERT_EQ(observer.loaded.size(), 1u);

    const auto& glyphsA = of(a.calls[0], regular);
    ASSERT_EQ(glyphsA.size(), 2u);
    ASSERT_TRUE(glyphsA.at(65));
    EXPECT_EQ(glyphsA.at(65)->id, 65u);
    EXPECT_EQ(glyphsA.at(65)->bitmap.width, 14u);
    EXPECT_EQ(glyphsA.at(66)->metrics.advance, 10u);
    // The whole range arrived, but each consumer gets only the ids it asked for: two for the
    // first, one for the second.
    EXPECT_EQ(of(b.calls[0], regular).size(), 1u);

    // Everything is stored now: a new consumer is answered during its call.
    RecordingConsumer c;
    store.getGlyphs(c, needs(regular, {65}), fileSource);
    // No wait before this check: the answer has to arrive inside getGlyphs.
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(of(c.calls[0], regular).at(65), glyphsA.at(65));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(GlyphStoreTest, AConsumerOnTwoRangesIsNotifiedOnceWhenBothArrived) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto reply = serveRanges(request);
        // Id 65 belongs to 0-255 and is answered at once; 260 belongs to 256-511 and stays on the
        // server until releaseAll.
        reply.hold = request.target.find("256-511") != std::string::npos;
        return reply;
    });
    RecordingConsumer consumer;
    store.getGlyphs(consumer, needs(regular, {65, 260}), fileSource);
    // Waiting for both conditions puts the store in the exact middle state: one range stored, the
    // other requested and unanswered. Only then does an empty calls list mean anything.
    ASSERT_TRUE(wait([&] { return observer.loaded.size() == 1 && server.held() == 1; }));
    vdr::test::spin(50ms);
    EXPECT_TRUE(consumer.calls.empty());
    server.releaseAll(serveRanges({"GET", "/fonts/Test%20Regular/256-511.pbf", {}, 0, {}}));
    ASSERT_TRUE(wait([&] { return consumer.calls.size() == 1; }));
    vdr::test::spin(100ms);
    ASSERT_EQ(consumer.calls.size(), 1u);
    const auto& glyphs = of(consumer.calls[0], regular);
    ASSERT_TRUE(glyphs.at(65));
    ASSERT_TRUE(glyphs.at(260));
    EXPECT_EQ(glyphs.at(260)->id, 260u);
    EXPECT_EQ(observer.requested.size(), 2u);
}

TEST_F(GlyphStoreTest, ALaterCallOfTheSameConsumerReplacesItsEarlierOneOnSharedRanges) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto reply = serveRanges(request);
        reply.hold = request.target.find("256-511") != std::string::npos;
        return reply;
    });
    RecordingConsumer consumer;
    store.getGlyphs(consumer, needs(regular, {65, 260}), fileSource);
    // Both calls want 0-255. The second takes the place of the first there, so that range brings
    // an answer with 66 alone, while {65, 260} goes on waiting for 256-511.
    store.getGlyphs(consumer, needs(regular, {66}), fileSource);
    // The shared range answers the second call; the first still waits on 256-511.
    ASSERT_TRUE(wait([&] { return consumer.calls.size() == 1 && server.held() == 1; }));
    EXPECT_EQ(of(consumer.calls[0], regular).size(), 1u);
    EXPECT_TRUE(of(consumer.calls[0], regular).at(66));
    server.releaseAll(serveRanges({"GET", "/fonts/Test%20Regular/256-511.pbf", {}, 0, {}}));
    ASSERT_TRUE(wait([&] { return consumer.calls.size() == 2; }));
    const auto& first = of(consumer.calls[1], regular);
    // The first call kept its full list of ids. Its 65 is filled from the stored range, although
    // the arrival of that range was answered to the second call.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first.at(65));
    EXPECT_TRUE(first.at(260));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(GlyphStoreTest, NotModifiedChangesNothing) {
    int served = 0;
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        // Only a request that repeats the ETag gets 304, so a request without it would receive the
        // full body and a second load would be counted below.
        if (request.header("if-none-match") == "\"v1\"") {
            reply.status = 304;
        } else {
            reply = serveRanges(request);
        }
        reply.headers.push_back({"ETag", "\"v1\""});
        // With no-cache a stored copy may be kept but has to be checked with the server, which is
        // what brings about the second request.
        reply.headers.push_back({"Cache-Control", "no-cache"});
        ++served;
        return reply;
    });
    RecordingConsumer first;
    store.getGlyphs(first, needs(regular, {65}), fileSource);
    ASSERT_TRUE(wait([&] { return first.calls.size() == 1; }));

    // A second store on the same cache: the cached copy, then a revalidation answered 304.
    RecordingObserver secondObserver;
    // This store has parsed nothing yet, so it must go to the file source, where the reply to the
    // first store is already cached. It is declared after its observer and therefore destroyed
    // before it.
    GlyphStore second(std::make_unique<SystemFontGlyphRenderer>(std::nullopt));
    second.setObserver(&secondObserver);
    second.setGlyphURL(server.url("/fonts/{fontstack}/{range}.pbf"));
    RecordingConsumer consumer;
    second.getGlyphs(consumer, needs(regular, {65}), fileSource);
    // The first request was made for the first store, the second is the revalidation. The consumer
    // may have its glyphs from the cache before this point.
    ASSERT_TRUE(wait([&] { return served == 2; }));
    vdr::test::spin(200ms);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("if-none-match"), "\"v1\"");
    // One call and one load, both from the cached copy: the 304 neither parses the range again nor
    // notifies again.
    EXPECT_EQ(consumer.calls.size(), 1u);
    EXPECT_EQ(secondObserver.loaded.size(), 1u);
    EXPECT_TRUE(secondObserver.errors.empty());
}

TEST_F(GlyphStoreTest, NoContentCountsAsParsedWithEmptySlots) {
    server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::status(204); });
    RecordingConsumer consumer;
    store.getGlyphs(consumer, needs(regular, {65, 66}), fileSource);
    ASSERT_TRUE(wait([&] { return consumer.calls.size() == 1; }));
    const auto& glyphs = of(consumer.calls[0], regular);
    // Both ids have a slot, so a consumer can tell "no such glyph" from "not asked for".
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_FALSE(glyphs.at(65));
    EXPECT_FALSE(glyphs.at(66));
    EXPECT_EQ(observer.loaded.size(), 1u);
    // Parsed: the next call is answered at once, without a request.
    RecordingConsumer later;
    store.getGlyphs(later, needs(regular, {70}), fileSource);
    // Id 70 was not in the first call but lies in the same range, and ranges are settled as a
    // whole.
    EXPECT_EQ(later.calls.size(), 1u);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(GlyphStoreTest, ARemovedConsumerIsNotCalledButTheRangeIsStored) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto reply = serveRanges(request);
        reply.hold = true;
        return reply;
    });
    RecordingConsumer removed, kept;
    store.getGlyphs(removed, needs(regular, {65}), fileSource);
    store.getGlyphs(kept, needs(regular, {66}), fileSource);
    // One held reply for two consumers, because they share the range. Removing one of them must
    // not cancel the request the other still needs.
    ASSERT_TRUE(wait([&] { return server.held() == 1; }));
    store.removeConsumer(removed);
    server.releaseAll(serveRanges({"GET", "/fonts/Test%20Regular/0-255.pbf", {}, 0, {}}));
    ASSERT_TRUE(wait([&] { return observer.loaded.size() == 1; }));
    vdr::test::spin(50ms);
    EXPECT_TRUE(removed.calls.empty());
    ASSERT_EQ(kept.calls.size(), 1u);
    RecordingConsumer later;
    store.getGlyphs(later, needs(regular, {65}), fileSource);
    ASSERT_EQ(later.calls.size(), 1u);
    // Only the removed consumer had asked for 65. It is there because the whole range is stored,
    // not just the ids that were waited for.
    EXPECT_TRUE(of(later.calls[0], regular).at(65));
}

TEST_F(GlyphStoreTest, EvictingEverythingCancelsPendingRequests) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto reply = serveRanges(request);
        reply.hold = true;
        return reply;
    });
    RecordingConsumer consumer;
    store.getGlyphs(consumer, needs(regular, {65}), fileSource);
    ASSERT_TRUE(wait([&] { return server.held() == 1; }));
    // The argument lists the stacks to keep, so an empty one drops them all, along with their open
    // requests.
    store.evict({});
    // The client gives up the connection; an answer released now reaches nobody.
    ASSERT_TRUE(wait([&] { return server.abandoned() == 1; }));
    server.releaseAll(serveRanges({"GET", "/fonts/Test%20Regular/0-255.pbf", {}, 0, {}}));
    vdr::test::spin(200ms);
    EXPECT_TRUE(consumer.calls.empty());
    EXPECT_TRUE(observer.loaded.empty());
    // Evicted: asking again starts over with a new request.
    server.setHandler(serveRanges);
    store.getGlyphs(consumer, needs(regular, {65}), fileSource);
    ASSERT_TRUE(wait([&] { return consumer.calls.size() == 1; }));
    // The abandoned request and the new one. The handler was replaced before the second call, so
    // this one is not held.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(GlyphStoreTest, EvictKeepsTheNamedStacks) {
    const FontStack other{"Other"};
    server.setHandler([](const HttpTestServer::Request& request) {
        auto target = request.target;
        // The fixtures hold one font only, so the other stack is served the same bytes.
        // "/fonts/Other" is 12 characters long, and replacing them leaves "/0-255.pbf" in place
        // behind the new prefix.
        if (target.rfind("/fonts/Other/", 0) == 0)
            target.replace(0, 12, "/fonts/Test%20Regular");
        return serveRanges({"GET", target, {}, 0, {}});
    });
    RecordingConsumer consumer;
    GlyphDependencies both = needs(regular, {65});
    both.glyphs[other] = {65};
    store.getGlyphs(consumer, both, fileSource);
    ASSERT_TRUE(wait([&] { return consumer.calls.size() == 1; }));
    store.evict({regular});
    RecordingConsumer again;
    store.getGlyphs(again, both, fileSource);
    // The kept stack needs nothing; the evicted one is fetched again.
    EXPECT_TRUE(again.calls.empty());
    ASSERT_TRUE(wait([&] { return again.calls.size() == 1; }));
    // The cache may answer first; the network still revalidates the evicted stack only.
    ASSERT_TRUE(wait([&] { return server.requests().size() == 3; }));
    vdr::test::spin(50ms);
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(observer.requested.size(), 3u);
    EXPECT_EQ(server.requests()[2].target, "/fonts/Other/0-255.pbf");
}

TEST_F(GlyphStoreTest, LocalCjkGlyphsAreDrawnAndNeverRequested) {
    const GlyphId zhong = 0x4E2D;
    SystemFontGlyphRenderer probe(cjkFamily);
    // The font comes from the system, so the test can only run where the renderer finds it. The
    // probe uses the same family as the store.
    if (!probe.canRasterize(regular, zhong))
        GTEST_SKIP() << "the font " << cjkFamily << " (fonts-wqy-zenhei) is not installed";
    RecordingConsumer consumer;
    store.getGlyphs(consumer, needs(regular, {zhong, 0xAC00}), fileSource);
    // Drawing happens during the call, so there is nothing to wait for.
    ASSERT_EQ(consumer.calls.size(), 1u);
    const auto& glyphs = of(consumer.calls[0], regular);
    ASSERT_TRUE(glyphs.at(zhong));
    const Glyph& glyph = *glyphs.at(zhong);
    EXPECT_EQ(glyph.bitmap.width, 24u);
    EXPECT_EQ(glyph.metrics.left, 3);
    EXPECT_EQ(glyph.metrics.top, -8);
    EXPECT_GT(glyph.metrics.advance, 0u);
    // A distance field: deep inside and far outside, with the edge values between.
    const auto& data = glyph.bitmap.data;
    EXPECT_EQ(*std::min_element(data.begin(), data.end()), 0);
    EXPECT_GT(*std::max_element(data.begin(), data.end()), 191);
    // A hard-edged mask would hold few values between its extremes. More than 20 in this band show
    // the gradual slope across the edges.
    EXPECT_GT(std::count_if(data.begin(), data.end(), [](std::uint8_t v) { return v > 100 && v < 220; }), 20);
    vdr::test::spin(100ms);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(observer.requested.empty());
}

TEST_F(GlyphStoreTest, AMissingRangeAnswersItsConsumersOnceAndIsAskedForAgainAfterEviction) {
    server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::status(404, "gone"); });
    RecordingConsumer consumer, other;
    store.getGlyphs(consumer, needs(regular, {65, 260}), fileSource);
    store.getGlyphs(other, needs(regular, {66}), fileSource);
    // The consumer with two failed ranges gets a single call, after both have been settled, just
    // as with ranges that arrive.
    ASSERT_TRUE(wait([&] { return consumer.calls.size() == 1 && other.calls.size() == 1; }));
    // Errors are counted by range, not by consumer: 0-255 has two consumers but is reported once.
    EXPECT_EQ(observer.errorRanges.size(), 2u);
    EXPECT_TRUE(observer.loaded.empty());
    EXPECT_FALSE(of(consumer.calls[0], regular).at(65));
    EXPECT_FALSE(of(consumer.calls[0], regular).at(260));

    // A later call is answered at once with empty slots; nothing is asked for
    // or reported again: every tile of a style naming a missing font would.
    server.setHandler(serveRanges);
    RecordingConsumer later;
    store.getGlyphs(later, needs(regular, {65}), fileSource);
    ASSERT_EQ(later.calls.size(), 1u);
    EXPECT_FALSE(of(later.calls[0], regular).at(65));
    vdr::test::spin(100ms);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(observer.errorRanges.size(), 2u);

    // Evicted, the font stack starts over and gets the glyphs.
    store.evict({});
    RecordingConsumer afterEviction;
    store.getGlyphs(afterEviction, needs(regular, {65}), fileSource);
    ASSERT_TRUE(wait([&] { return afterEviction.calls.size() == 1; }));
    EXPECT_TRUE(of(afterEviction.calls[0], regular).at(65));
    // Two failed requests and one for 0-255. The range 256-511 is not fetched again, since nobody
    // has asked for it after the eviction.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(consumer.calls.size(), 1u);
}

// A server failure is tried again by the network on the same request: the
// consumers are answered at once with empty slots, calls meanwhile too, and the
// range is stored when the retry brings it.
TEST_F(GlyphStoreTest, ARangeTheNetworkRetriesIsStoredWhenItArrives) {
    // The first request uses up the one failure, so the retry gets the real range.
    int failures = 1;
    server.setHandler([&](const HttpTestServer::Request& request) {
        if (failures > 0) {
            --failures;
            return HttpTestServer::status(500, "busy");
        }
        return serveRanges(request);
    });
    RecordingConsumer consumer;
    store.getGlyphs(consumer, needs(regular, {65}), fileSource);
    ASSERT_TRUE(wait([&] { return consumer.calls.size() == 1; }));
    EXPECT_FALSE(of(consumer.calls[0], regular).at(65));
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0], "HTTP status code 500");

    RecordingConsumer meanwhile;
    store.getGlyphs(meanwhile, needs(regular, {66}), fileSource);
    ASSERT_EQ(meanwhile.calls.size(), 1u) << "a range being retried must not keep its consumers waiting";
    EXPECT_FALSE(of(meanwhile.calls[0], regular).at(66));

    ASSERT_TRUE(wait([&] { return observer.loaded.size() == 1; })) << "the retry's answer was not stored";
    EXPECT_EQ(observer.loaded[0].second, GlyphIdRange(0, 255, 0));
    // The server sees two requests but the observer is told of one, because the retry happens
    // below the store.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(observer.requested.size(), 1u);
    RecordingConsumer later;
    store.getGlyphs(later, needs(regular, {65}), fileSource);
    ASSERT_EQ(later.calls.size(), 1u);
    EXPECT_TRUE(of(later.calls[0], regular).at(65));
    // The late arrival fills the store without calling the consumers again that already had their
    // empty slots. They have to ask anew to get the glyphs.
    EXPECT_EQ(consumer.calls.size(), 1u);
    EXPECT_EQ(meanwhile.calls.size(), 1u);
}

TEST_F(GlyphStoreTest, AMalformedRangeIsReportedWithTheReaderMessage) {
    server.setHandler([](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        // The first 40 bytes of a valid document, so the transfer succeeds and the failure arises
        // in parsing. The consumer is still answered, with an empty slot.
        reply.body = vdr::test::textFixture("two_stacks.pbf").substr(0, 40);
        return reply;
    });
    RecordingConsumer consumer;
    store.getGlyphs(consumer, needs(regular, {65}), fileSource);
    ASSERT_TRUE(wait([&] { return consumer.calls.size() == 1; }));
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0], "end of buffer exception");
    EXPECT_FALSE(of(consumer.calls[0], regular).at(65));
}

TEST_F(GlyphStoreTest, AGlyphTypeWithoutAFaceRequestsNothing) {
    // Has to exist before getGlyphs, which writes the message during the call.
    vdr::test::LogCapture log;
    // Type 2 in the upper bits and code 65 below, which gives the range 0 to 255 of type 2.
    const GlyphId typed = (2u << 16) | 65u;
    RecordingConsumer consumer;
    store.getGlyphs(consumer, needs(regular, {typed}), fileSource);
    ASSERT_EQ(consumer.calls.size(), 1u);
    EXPECT_FALSE(of(consumer.calls[0], regular).at(typed));
    EXPECT_TRUE(log.contains("Try download a glyph doesn't in current faces", "ERROR"));
    ASSERT_EQ(observer.errorRanges.size(), 1u);
    EXPECT_EQ(observer.errorRanges[0].second, GlyphIdRange(0, 255, 2));
    vdr::test::spin(100ms);
    EXPECT_TRUE(server.requests().empty());

    // With a face of that type its file is fetched; nothing is taken from it.
    auto faces = std::make_shared<FontFaces>();
    faces->push_back({2, "Face", server.url("/faces/face.ttf"), {{65, 90}}});
    // The same id failed above, yet no eviction is needed: once the faces are set, the next call
    // fetches the file.
    store.setFontFaces(faces);
    EXPECT_EQ(store.fontTable(), faces);
    server.setHandler([](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.body = "not a font";
        return reply;
    });
    RecordingConsumer withFace;
    store.getGlyphs(withFace, needs(regular, {typed}), fileSource);
    ASSERT_TRUE(wait([&] { return withFace.calls.size() == 1; }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/faces/face.ttf");
    EXPECT_FALSE(of(withFace.calls[0], regular).at(typed));
    // An unusable file still counts as a load, so the range is settled and the consumer gets its
    // empty slot.
    EXPECT_EQ(observer.loaded.size(), 1u);
}
