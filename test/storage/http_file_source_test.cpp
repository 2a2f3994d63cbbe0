/*
 * Runs HTTPFileSource against a local test server and checks what goes out on the wire and how
 * replies, failures and cancellations come back as a Response. A test installs a handler that
 * picks its reply by request target, then sends requests. fetch covers the plain case of one
 * request and one answer; tests about sharing, cancelling or timing call http.request themselves
 * and hold the handles, since dropping a handle cancels its request. Callbacks write to plain
 * locals without locks, which works because they run on the test thread while waitUntil or spin
 * lets its loop turn.
 */
#include <support/gzip_bomb.hpp>
#include <support/http_test_server.hpp>

#include <vdr/storage/http_file_source.hpp>
#include <vdr/storage/http_timeout.hpp>
#include <vdr/util/chrono.hpp>
#include <vdr/util/compression.hpp>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <QSysInfo>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;
using vdr::test::HttpTestServer;
using vdr::test::waitUntil;
using Reason = Response::Error::Reason;

namespace {

// The server is declared before the source, so the source is destroyed first and does not outlive
// the server it talks to.
class HttpFileSourceTest : public ::testing::Test {
protected:
    // Requests one resource and waits for its single answer.
    Response fetch(const Resource& resource) {
        std::optional<Response> answer;
        // Held until the function returns, as letting go of it earlier would cancel the request.
        auto handle = http.request(resource, [&](Response response) { answer = std::move(response); });
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used
        // here. After a timeout the caller gets a default Response.
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); })) << resource.url;
        return answer ? *answer : Response();
    }

    // Takes a path on the test server. The Tile default matters for status 404, which means "no
    // content" for a tile but an error for a style.
    Response fetch(const std::string& target, Resource::Kind kind = Resource::Kind::Tile) {
        return fetch(Resource(kind, server.url(target)));
    }

    HttpTestServer server;
    HTTPFileSource http{StorageOptions(), ClientOptions().withName("HttpTest").withVersion("1.0")};
};

// The marker keeps a missing body apart from an empty one in comparisons.
std::string dataOf(const Response& response) {
    return response.data ? *response.data : std::string("<null>");
}

}  // namespace

TEST_F(HttpFileSourceTest, RequestsForOneUrlShareOneGet) {
    std::vector<std::pair<int, std::string>> answers;
    auto first = http.request(Resource::style(server.url("/style.json")),
                              [&](Response r) { answers.emplace_back(1, dataOf(r)); });
    // Sent before the loop has run, so the first transfer is still open and this request can join
    // it.
    auto second = http.request(Resource::style(server.url("/style.json")),
                               [&](Response r) { answers.emplace_back(2, dataOf(r)); });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    // Sharers are answered in the order they asked. The body is the target because the server's
    // default handler echoes it.
    EXPECT_EQ(answers[0], std::make_pair(1, std::string("/style.json")));
    EXPECT_EQ(answers[1], std::make_pair(2, std::string("/style.json")));
}

TEST_F(HttpFileSourceTest, DifferentRangesMakeTheirOwnGets) {
    const std::string file = "0123456789abcdef";
    server.setHandler([&](const HttpTestServer::Request& request) {
        unsigned first = 0, last = 0;
        // Both ends of a byte range are inclusive, hence the + 1 below: 0-3 gives four bytes,
        // "0123", and 10-15 gives six, "abcdef".
        std::sscanf(request.header("range").c_str(), "bytes=%u-%u", &first, &last);
        auto reply = HttpTestServer::status(206, file.substr(first, last - first + 1));
        reply.headers.push_back(
            {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/16"});
        return reply;
    });
    Resource head(Resource::Kind::Source, server.url("/archive.pmtiles"));
    head.dataRange = DataRange(0, 3);
    // Same URL, so the range alone has to keep the two requests from sharing a transfer.
    Resource tail = head;
    tail.dataRange = DataRange(10, 15);

    std::vector<std::string> answers(2);
    auto a = http.request(head, [&](Response r) { answers[0] = dataOf(r); });
    auto b = http.request(tail, [&](Response r) { answers[1] = dataOf(r); });
    // An empty string means "not answered yet", which works because neither range is empty.
    ASSERT_TRUE(waitUntil([&] { return !answers[0].empty() && !answers[1].empty(); }));
    EXPECT_EQ(answers[0], "0123");
    EXPECT_EQ(answers[1], "abcdef");
    ASSERT_EQ(server.requests().size(), 2u);
    std::vector<std::string> ranges{server.requests()[0].header("range"), server.requests()[1].header("range")};
    // The two requests may reach the server in either order, so they are sorted before comparing.
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-3", "bytes=10-15"}));
}

TEST_F(HttpFileSourceTest, RangeIgnoredByTheServerIsCutFromTheWholeBody) {
    // This server answers every ranged request with 200 and the whole file.
    server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::status(200, "0123456789"); });
    struct Case {
        DataRange range;
        std::optional<std::string> data;
    };
    // Ranges are inclusive and the body has ten bytes: {2, 5} gives four characters and {7, 100}
    // ends at byte 9. Byte 10 is already past the end, so {10, 12} is an error and not an empty
    // result.
    const Case cases[] = {
        {{2, 5}, "2345"},         {{0, 0}, "0"},
        {{7, 100}, "789"},  // clamped to the body, as a 206 would be
        {{10, 12}, std::nullopt}, {{50, 60}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.first);
        Resource resource(Resource::Kind::Source, server.url("/whole"));
        resource.dataRange = c.range;
        const auto response = fetch(resource);
        if (c.data) {
            ASSERT_FALSE(response.error);
            EXPECT_EQ(dataOf(response), *c.data);
        } else {
            ASSERT_TRUE(response.error);
            EXPECT_EQ(response.error->reason, Reason::Other);
            EXPECT_FALSE(response.data);
        }
    }
}

TEST_F(HttpFileSourceTest, CancellingOneOfTwoSharersStillAnswersTheOther) {
    // Holding the reply keeps the transfer open until the test releases it, so the cancellation
    // falls in the middle of it.
    server.setHandler([](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.hold = true;
        return reply;
    });
    int firstAnswers = 0;
    std::optional<Response> second;
    auto a = http.request(Resource::style(server.url("/s")), [&](Response) { ++firstAnswers; });
    auto b = http.request(Resource::style(server.url("/s")), [&](Response r) { second = std::move(r); });
    // Waits for the request to reach the server; cancelling earlier could stop it before anything
    // was sent.
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }));
    a.reset();
    server.releaseOne(HttpTestServer::status(200, "kept"));
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(dataOf(*second), "kept");
    // The cancelled sharer hears nothing, and the single request shows that the other one was not
    // sent again.
    EXPECT_EQ(firstAnswers, 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpFileSourceTest, CancellingEverySharerAbortsTheTransfer) {
    server.setHandler([](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.hold = true;
        return reply;
    });
    int answers = 0;
    auto a = http.request(Resource::style(server.url("/s")), [&](Response) { ++answers; });
    auto b = http.request(Resource::style(server.url("/s")), [&](Response) { ++answers; });
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }));
    // Leaves one sharer, so the transfer must go on; only the next reset takes the last one.
    a.reset();
    b.reset();
    // The server sees the connection given up, which proves that the transfer itself ended and not
    // just the callbacks.
    ASSERT_TRUE(waitUntil([&] { return server.abandoned() == 1; }));
    test::spin(50ms);
    EXPECT_EQ(answers, 0);

    // A later request for the same URL starts a fresh transfer.
    server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::status(200, "again"); });
    EXPECT_EQ(dataOf(fetch("/s", Resource::Kind::Style)), "again");
    // The aborted request and the fresh one; joining the dead transfer would have left the count
    // at one.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpFileSourceTest, CallbackMayDestroyAnotherWaitingSharer) {
    std::unique_ptr<RequestHandle> b;
    int bAnswers = 0;
    bool aAnswered = false;
    auto a = http.request(Resource::style(server.url("/s")), [&](Response) {
        aAnswered = true;
        // Removes a sharer while the source is still handing out the same answer. The delivery
        // must notice this and not call the handle that is gone.
        b.reset();
    });
    b = http.request(Resource::style(server.url("/s")), [&](Response) { ++bAnswers; });
    ASSERT_TRUE(waitUntil([&] { return aAnswered; }));
    test::spin(50ms);
    EXPECT_EQ(bAnswers, 0);
}

// A failed transfer tells of its error before it finishes: a sharer cancelled
// from the first sharer's callback must not abort the reply Qt is still ending.
TEST_F(HttpFileSourceTest, CancellingTheLastSharerOfAFailedTransferLeavesTheReplyToEnd) {
    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture. It is cleared since a static keeps its contents when the test is repeated.
    static std::vector<std::string> warnings;
    warnings.clear();
    // The handler applies to the whole process, so the previous one is saved to be put back.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings.push_back(text.toStdString()); });
    server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::status(404, "gone"); });
    std::unique_ptr<RequestHandle> b;
    std::optional<Response> aAnswer;
    int bAnswers = 0;
    auto a = http.request(Resource::style(server.url("/missing")), [&](Response response) {
        aAnswer = std::move(response);
        b.reset();
    });
    b = http.request(Resource::style(server.url("/missing")), [&](Response) { ++bAnswers; });
    // The result is stored, not asserted here: a failing ASSERT would return before the message
    // handler is restored.
    const bool answered = waitUntil([&] { return aAnswer.has_value(); });
    test::spin(50ms);
    qInstallMessageHandler(previous);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(aAnswer->error);
    EXPECT_EQ(aAnswer->error->reason, Reason::NotFound);
    EXPECT_EQ(bAnswers, 0);
    // Other warnings are allowed; only Qt's report of an internal problem would show that the
    // reply was disturbed.
    for (const std::string& warning : warnings)
        EXPECT_EQ(warning.find("Internal problem"), std::string::npos) << warning;
}

TEST_F(HttpFileSourceTest, ConditionalHeaders) {
    const Timestamp modified = util::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
    struct Case {
        std::optional<std::string> etag;
        std::optional<Timestamp> modified;
        std::string ifNoneMatch;
        std::string ifModifiedSince;
    };
    // When both an ETag and a date are known, only If-None-Match is sent. The date is used when
    // there is no ETag, and a weak ETag goes out unchanged.
    const Case cases[] = {
        {"\"v1\"", modified, "\"v1\"", ""},
        {"W/\"weak\"", std::nullopt, "W/\"weak\"", ""},
        {std::nullopt, modified, "", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {std::nullopt, std::nullopt, "", ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        Resource resource(Resource::Kind::Tile, server.url("/c" + std::to_string(i++)));
        resource.priorEtag = c.etag;
        resource.priorModified = c.modified;
        // The answer does not matter here; the test reads what the server received.
        fetch(resource);
        const auto& sent = server.requests().back();
        // Checked apart from the value, so that a header sent empty is not taken for an absent
        // one.
        EXPECT_EQ(sent.has("if-none-match"), !c.ifNoneMatch.empty());
        EXPECT_EQ(sent.header("if-none-match"), c.ifNoneMatch);
        EXPECT_EQ(sent.has("if-modified-since"), !c.ifModifiedSince.empty());
        EXPECT_EQ(sent.header("if-modified-since"), c.ifModifiedSince);
        EXPECT_FALSE(sent.has("range"));
    }
}

TEST_F(HttpFileSourceTest, StatusTable) {
    server.setHandler([](const HttpTestServer::Request& request) {
        // The status is the three digits after the slash: "/404?k=1" gives 404. Only targets
        // starting with "/200/" get a body, so "/200?k=1" is a success with zero bytes.
        const int status = std::stoi(request.target.substr(1, 3));
        return HttpTestServer::status(status, request.target.rfind("/200/", 0) == 0 ? "body" : "");
    });
    // A row without a reason expects success, and its data tells an empty body from none.
    struct Case {
        std::string target;
        Resource::Kind kind;
        std::optional<Reason> reason;
        std::string message = {};
        std::optional<std::string> data = std::nullopt;
        bool noContent = false;
        bool notModified = false;
    };
    // Success is not the whole 2xx range: 201 is an error here. A 404 is listed twice because the
    // kind decides whether it means "no content" or NotFound.
    const Case cases[] = {
        {"/200/x", Resource::Kind::Tile, std::nullopt, "", "body"},
        {"/200", Resource::Kind::Tile, std::nullopt, "", ""},  // empty but not null
        {"/204", Resource::Kind::Tile, std::nullopt, "", std::nullopt, true},
        {"/304", Resource::Kind::Style, std::nullopt, "", std::nullopt, false, true},
        {"/404", Resource::Kind::Tile, std::nullopt, "", std::nullopt, true},
        {"/404", Resource::Kind::Style, Reason::NotFound, "HTTP status code 404"},
        {"/418", Resource::Kind::Style, Reason::Other, "HTTP status code 418"},
        {"/201", Resource::Kind::Style, Reason::Other, "HTTP status code 201"},
        {"/500", Resource::Kind::Tile, Reason::Server, "HTTP status code 500"},
        {"/503", Resource::Kind::Tile, Reason::Server, "HTTP status code 503"},
        {"/429", Resource::Kind::Tile, Reason::RateLimit, "HTTP status code 429"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " kind " + std::to_string(int(c.kind)));
        const auto response = fetch(Resource(c.kind, server.url(c.target + "?k=" + std::to_string(int(c.kind)))));
        if (c.reason) {
            ASSERT_TRUE(response.error);
            EXPECT_EQ(response.error->reason, *c.reason);
            EXPECT_EQ(response.error->message, c.message);
            EXPECT_FALSE(response.data);
        } else {
            // The message is only streamed when the check fails, which is when an error exists, so
            // an empty error is not dereferenced.
            EXPECT_FALSE(response.error) << response.error->message;
            EXPECT_EQ(response.data ? std::optional<std::string>(*response.data) : std::nullopt, c.data);
        }
        EXPECT_EQ(response.noContent, c.noContent);
        EXPECT_EQ(response.notModified, c.notModified);
    }
}

TEST_F(HttpFileSourceTest, RateLimitRetryTime) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto reply = HttpTestServer::status(429);
        if (request.target == "/seconds")
            reply.headers.push_back({"Retry-After", "120"});
        if (request.target == "/date")
            reply.headers.push_back({"Retry-After", "Wed, 21 Oct 2037 07:28:00 GMT"});
        if (request.target == "/reset")
            reply.headers.push_back({"X-Rate-Limit-Reset", "2000000000"});
        if (request.target == "/junk")
            reply.headers.push_back({"Retry-After", "soon"});
        return reply;
    });
    // A delay in seconds counts from the time the reply is handled, which the test cannot know
    // exactly. It lies between this moment and the one after the fetch, so the result is checked
    // against both, plus 120 seconds.
    const auto before = util::now();
    auto response = fetch("/seconds");
    ASSERT_TRUE(response.error && response.error->retryAfter);
    EXPECT_GE(*response.error->retryAfter, before + 120s);
    EXPECT_LE(*response.error->retryAfter, util::now() + 120s);

    response = fetch("/date");
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->retryAfter, util::parseHttpDate("Wed, 21 Oct 2037 07:28:00 GMT"));
    response = fetch("/reset");
    ASSERT_TRUE(response.error);
    // This header holds an absolute time in seconds since the epoch, not a delay as in the
    // "/seconds" case.
    EXPECT_EQ(response.error->retryAfter, Timestamp(2000000000s));
    response = fetch("/none");
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->retryAfter, std::nullopt);
    response = fetch("/junk");
    ASSERT_TRUE(response.error);
    // An unreadable Retry-After costs only the retry time; the answer is still a rate limit.
    EXPECT_EQ(response.error->reason, Reason::RateLimit);
    EXPECT_EQ(response.error->retryAfter, std::nullopt);
}

TEST_F(HttpFileSourceTest, ConnectionFailures) {
    // Refused port.
    auto response = fetch(Resource::style("http://127.0.0.1:" + std::to_string(test::closedPort()) + "/style.json"));
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->reason, Reason::Connection);
    EXPECT_FALSE(response.error->message.empty());

    server.setHandler([](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        reply.body = std::string(4000, 'x');
        if (request.target == "/drop")
            reply.drop = true;
        // The connection closes after two of four pieces, so the client has headers and part of
        // the body when it breaks.
        if (request.target == "/cut") {
            reply.pieces = 4;
            reply.interval = 20ms;
            reply.dropAfterPieces = 2;
        }
        return reply;
    });
    for (const std::string target : {"/drop", "/cut"}) {
        SCOPED_TRACE(target);
        response = fetch(target);
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->reason, Reason::Connection);
        // The part that did arrive must not be passed on as if it were the resource.
        EXPECT_FALSE(response.data);
    }
}

// A server that stops sending, before the headers or in the middle of the
// body, fails the request as a connection failure instead of holding it forever.
TEST_F(HttpFileSourceTest, StalledTransfersFailAsConnectionFailures) {
    server.setHandler([](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        reply.body = std::string(4000, 'x');
        if (request.target == "/silent")
            reply.hold = true;
        if (request.target == "/stalled") {
            reply.pieces = 2;
            // The second piece is an hour away, so after the first one nothing more comes during
            // the test.
            reply.interval = 1h;
        }
        return reply;
    });
    std::optional<Response> silent, stalled;
    const auto started = std::chrono::steady_clock::now();
    // Both stalls run side by side, so the test sits through the timeout once and not twice.
    auto a = http.request(Resource(Resource::Kind::Tile, server.url("/silent")), [&](Response r) { silent = r; });
    auto b = http.request(Resource(Resource::Kind::Tile, server.url("/stalled")), [&](Response r) { stalled = r; });
    ASSERT_TRUE(waitUntil([&] { return silent && stalled; }, http::stalledTransferTimeout + 15s));
    // The lower bound shows that the timeout ended the transfers and not some earlier connection
    // error; one second is allowed for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - started, http::stalledTransferTimeout - 1s);
    for (const auto* response : {&*silent, &*stalled}) {
        ASSERT_TRUE(response->error);
        EXPECT_EQ(response->error->reason, Reason::Connection);
        EXPECT_FALSE(response->data);
    }
    server.releaseAll(HttpTestServer::status(503));
}

TEST_F(HttpFileSourceTest, SlowBodyArrivesWhole) {
    server.setHandler([](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        // Two different letters make lost, repeated or swapped pieces visible where a uniform body
        // might hide a swap.
        reply.body = std::string(3000, 'a') + std::string(3000, 'b');
        reply.pieces = 6;
        reply.interval = 30ms;
        return reply;
    });
    const auto response = fetch("/slow");
    ASSERT_FALSE(response.error);
    EXPECT_EQ(dataOf(response), std::string(3000, 'a') + std::string(3000, 'b'));
}

TEST_F(HttpFileSourceTest, CachingHeaders) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto reply = HttpTestServer::status(200, "x");
        if (request.target == "/expires-then-no-cache") {
            // A no-cache directive must win over an Expires header that was read before it.
            reply.headers = {{"Expires", "Wed, 21 Oct 2037 07:28:00 GMT"}, {"Cache-Control", "no-cache"}};
        } else if (request.target == "/max-age") {
            reply.headers = {{"cache-control", "max-age=60, must-revalidate"},
                             {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"},
                             {"ETag", "\"abc\""}};
        } else if (request.target == "/expires") {
            // The odd spelling checks that header names are matched without regard to case.
            reply.headers = {{"Cache-Control", "public"}, {"EXPIRES", "Wed, 21 Oct 2037 07:28:00 GMT"}};
        } else if (request.target == "/bad-dates") {
            reply.headers = {{"Expires", "never"}, {"Last-Modified", "yesterday-ish"}};
        }
        return reply;
    });
    auto response = fetch("/expires-then-no-cache");
    EXPECT_EQ(response.expires, std::nullopt);
    // no-cache removes the expiry time but does not set this flag; must-revalidate does, as the
    // next case shows.
    EXPECT_FALSE(response.mustRevalidate);

    const auto before = util::now();
    response = fetch("/max-age");
    ASSERT_TRUE(response.expires);
    EXPECT_GE(*response.expires, before + 60s);
    EXPECT_LE(*response.expires, util::now() + 60s);
    EXPECT_TRUE(response.mustRevalidate);
    // 784111777 seconds after the epoch is the date in Last-Modified, Sun, 06 Nov 1994 08:49:37
    // GMT.
    EXPECT_EQ(response.modified, Timestamp(784111777s));
    EXPECT_EQ(response.etag, "\"abc\"");

    response = fetch("/expires");
    EXPECT_EQ(response.expires, util::parseHttpDate("Wed, 21 Oct 2037 07:28:00 GMT"));
    EXPECT_EQ(response.etag, std::nullopt);

    response = fetch("/bad-dates");
    // A date that cannot be parsed becomes one second before the epoch instead of being absent, so
    // such a resource counts as expired long ago.
    EXPECT_EQ(response.expires, Timestamp(-1s));
    EXPECT_EQ(response.modified, Timestamp(-1s));
}

TEST_F(HttpFileSourceTest, DataUrlIsAnsweredWithItsBytes) {
    auto response = fetch(Resource::style("data:text/plain,hello%20world"));
    ASSERT_FALSE(response.error);
    EXPECT_EQ(dataOf(response), "hello world");
    // Nothing after the comma is a valid empty body, not an error.
    response = fetch(Resource::style("data:text/plain,"));
    ASSERT_FALSE(response.error);
    EXPECT_EQ(dataOf(response), "");
    // A data URL carries its own content, so no request may reach the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpFileSourceTest, UrlGoesOutAsEncoded) {
    // Escaped separators stay escaped: decoding them would ask for another path and query.
    const std::string target = "/tiles/a%23b/c%3Fd%26e.pbf?name=x%26y%3Dz&q=%3F%23&key=a%2Bb";
    const auto response = fetch(target);
    ASSERT_FALSE(response.error);
    ASSERT_EQ(server.requests().size(), 1u);
    // Compared as raw text, so decoding and encoding again would fail even where the meaning
    // stayed the same.
    EXPECT_EQ(server.requests()[0].target, target);
}

TEST_F(HttpFileSourceTest, UserAgent) {
    // Read at run time because the product name depends on the machine running the test.
    const std::string pretty = QSysInfo::prettyProductName().toStdString();
    const std::string named = "HttpTest/1.0 (" + pretty + ") VeldraGL/00000000 (Qt " QT_VERSION_STR ")";
    const std::string anonymous = "VeldraGL/00000000 (Qt " QT_VERSION_STR ")";
    EXPECT_EQ(http::buildUserAgent(ClientOptions().withName("HttpTest").withVersion("1.0")), named);
    // Without a name the whole leading part goes, including the system in brackets. With a name
    // but no version the slash stays, as in "App/ (".
    EXPECT_EQ(http::buildUserAgent(ClientOptions()), anonymous);
    EXPECT_EQ(http::buildUserAgent(ClientOptions().withName("App")),
              "App/ (" + pretty + ") VeldraGL/00000000 (Qt " QT_VERSION_STR ")");

    // Built once per process from the first engine that sends: a second engine
    // with other client options sends the same text.
    fetch("/ua1");
    HTTPFileSource other{StorageOptions(), ClientOptions()};
    std::optional<Response> answer;
    auto handle = other.request(Resource::style(server.url("/ua2")), [&](Response r) { answer = std::move(r); });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    ASSERT_EQ(server.requests().size(), 2u);
    const auto sent = server.requests()[0].header("user-agent");
    // Either text is right: it depends on whether an earlier test in this process already sent
    // from a source without client options.
    EXPECT_TRUE(sent == named || sent == anonymous) << sent;
    EXPECT_EQ(server.requests()[1].header("user-agent"), sent);
}

TEST_F(HttpFileSourceTest, CanRequestNeedsTheNetworkBit) {
    // The empty URL is accepted, so the loading method alone decides and the address is not looked
    // at.
    EXPECT_TRUE(http.canRequest(Resource(Resource::Kind::Tile, "", std::nullopt, Resource::LoadingMethod::All)));
    EXPECT_TRUE(
        http.canRequest(Resource(Resource::Kind::Tile, "x", std::nullopt, Resource::LoadingMethod::NetworkOnly)));
    EXPECT_FALSE(
        http.canRequest(Resource(Resource::Kind::Tile, "x", std::nullopt, Resource::LoadingMethod::CacheOnly)));
}

// A body Qt cannot decode is no answer: delivered as data it would be an
// empty or cut resource, stored in the cache as if it were the real one.
TEST_F(HttpFileSourceTest, BodyThatCannotBeDecodedIsAFailure) {
    const std::string whole = util::compress(std::string(20000, 'a') + std::string(20000, 'b'), 31);
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        reply.headers = {{"Content-Encoding", "gzip"}};
        if (request.target == "/junk") {
            reply.body = "this is not gzip at all";
        } else if (request.target == "/trailing") {
            reply.body = whole + "garbage after the stream";
        } else if (request.target == "/truncated") {
            reply.body = whole.substr(0, whole.size() / 2);
        } else if (request.target == "/brotli") {
            // A coding that is not supported must fail too, instead of passing the coded bytes on
            // as data.
            reply.headers = {{"Content-Encoding", "br"}};
            reply.body = "not brotli either";
        } else {
            reply.body = whole;
        }
        return reply;
    });
    // Fetched first to show that an intact body gets through this handler, so the failures below
    // come from the damaged bodies.
    const auto good = fetch("/good");
    ASSERT_FALSE(good.error);
    EXPECT_EQ(dataOf(good), std::string(20000, 'a') + std::string(20000, 'b'));
    for (const std::string target : {"/junk", "/trailing", "/truncated", "/brotli"}) {
        SCOPED_TRACE(target);
        const auto response = fetch(target);
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->reason, Reason::Connection);
        EXPECT_FALSE(response.error->message.empty());
        EXPECT_FALSE(response.data);
    }
}

namespace {

// The peak resident size of the process, which Linux reports in kilobytes. It only grows, so a
// difference between two readings shows how far a step pushed it up.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// A small gzip body that inflates to gigabytes is refused before it fills the
// memory, as a failure of that transfer.
TEST_F(HttpFileSourceTest, DecompressionBombIsRefusedWithinBoundedMemory) {
    const std::string bomb = test::gzipOfZeros(std::size_t(512) << 20);
    // Deflate shrinks zeros by about a thousand to one, so 512 MiB fits in roughly half a MiB.
    // This confirms that the body sent is small.
    ASSERT_LT(bomb.size(), 1u << 20);
    server.setHandler([&](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.headers = {{"Content-Encoding", "gzip"}};
        reply.body = bomb;
        return reply;
    });
    // Read after the bomb is built, so the memory spent on making it is not charged to the fetch.
    const long before = peakKilobytes();
    const auto started = std::chrono::steady_clock::now();
    const auto response = fetch("/bomb");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->reason, Reason::Connection);
    EXPECT_FALSE(response.data);
    // The limit of 200 MiB lies well below the 512 MiB the body would need, so inflating it whole
    // would be noticed.
    EXPECT_LT(peakKilobytes() - before, 200 * 1024) << "kilobytes";
}

// A server whose Content-Length is shorter than what it sends leaves bytes on
// the connection; the next answer read there must not be made of them.
TEST_F(HttpFileSourceTest, BytesBeyondTheStatedLengthDoNotBecomeTheNextAnswer) {
    server.setHandler([](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (request.target == "/short") {
            reply.body = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nforge";
            reply.body = "head" + reply.body;
            // Covers only "head". What follows on the connection looks like a complete 200 reply
            // with the body "forge".
            reply.contentLength = 4;
        } else {
            reply.body = "real " + request.target;
        }
        return reply;
    });
    const auto first = fetch("/short");
    ASSERT_FALSE(first.error);
    EXPECT_EQ(dataOf(first), "head");
    // Several requests follow, to give a reused connection the chance to show its leftover bytes.
    for (const std::string target : {"/next1", "/next2", "/next3"}) {
        SCOPED_TRACE(target);
        const auto next = fetch(target);
        // Both outcomes are allowed: the source may fail on the spoilt connection or use a new
        // one. Only an answer made from the leftover bytes is wrong.
        if (next.error) {
            EXPECT_EQ(next.error->reason, Reason::Connection);
            EXPECT_FALSE(next.data);
        } else {
            EXPECT_EQ(dataOf(next), "real " + target);
        }
    }
}

// A Content-Length beyond the body, then a reset or a close, fails the
// transfer, also for a coded body; so does a reset before any answer.
TEST_F(HttpFileSourceTest, ConnectionsEndedMidBodyAreConnectionFailures) {
    server.setHandler([](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        reply.body = std::string(4000, 'x');
        // Ends connections with a reset by default; the last case below turns this off to test an
        // ordinary close.
        reply.reset = true;
        if (request.target == "/reset-at-once") {
            reply.drop = true;
        } else if (request.target == "/reset-mid-body") {
            reply.pieces = 4;
            reply.interval = 20ms;
            reply.dropAfterPieces = 2;
        } else if (request.target == "/longer-then-reset") {
            // Promises 8000 bytes for a body of 4000. Both pieces are sent before the connection
            // ends, so only the stated length shows that something is missing.
            reply.contentLength = 8000;
            reply.pieces = 2;
            reply.interval = 20ms;
            reply.dropAfterPieces = 2;
        } else if (request.target == "/coded-longer-then-close") {
            reply.body = util::compress(std::string(4000, 'x'), 31);
            reply.headers = {{"Content-Encoding", "gzip"}};
            // The gzip stream itself is complete and would decode without error, so the 100
            // missing bytes are the only sign of failure.
            reply.contentLength = reply.body.size() + 100;
            reply.reset = false;
            reply.pieces = 2;
            reply.interval = 20ms;
            reply.dropAfterPieces = 2;
        }
        return reply;
    });
    for (const std::string target :
         {"/reset-at-once", "/reset-mid-body", "/longer-then-reset", "/coded-longer-then-close"}) {
        SCOPED_TRACE(target);
        const auto started = std::chrono::steady_clock::now();
        const auto response = fetch(target);
        // The end of the connection must be noticed as it happens, not after a long wait for more
        // data.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->reason, Reason::Connection);
        EXPECT_FALSE(response.data);
    }
}

// A body dripped one byte at a time never stalls long enough to be given up,
// and arrives whole.
TEST_F(HttpFileSourceTest, DrippedBodyArrivesWhole) {
    server.setHandler([](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.body = "one byte at a time";
        // One piece per byte: 18 pieces at 100 ms take a little under two seconds.
        reply.pieces = int(reply.body.size());
        reply.interval = 100ms;
        return reply;
    });
    std::optional<Response> answer;
    // Calls http.request directly because fetch has no way to set the longer wait used below.
    auto handle = http.request(Resource(Resource::Kind::Tile, server.url("/drip")),
                               [&](Response response) { answer = std::move(response); });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10s));
    ASSERT_FALSE(answer->error) << answer->error->message;
    EXPECT_EQ(dataOf(*answer), "one byte at a time");
}
