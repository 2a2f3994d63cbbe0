/*
 * Exercises OnlineFileSource end to end against an HttpTestServer: how many requests it sends at
 * once, in what order, when it retries or refreshes, and how it treats properties, transforms and
 * destruction. A test scripts the server with a handler, issues requests whose callbacks append to
 * an Answers, then polls with waitUntil until the server or the answers reach an expected state.
 * To show that something does not happen, it lets time pass with spin and checks that the counts
 * stayed put. A request lives as long as its handle, so handles are kept in locals and dropped to
 * cancel. The log buffer and the connectivity state are shared by the whole process, so the
 * fixture resets them around a test.
 */
#include <support/http_test_server.hpp>

#include <vdr/storage/connectivity_state.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/online_file_source.hpp>
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/util/chrono.hpp>

#include <gtest/gtest.h>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;
using vdr::test::HttpTestServer;
using vdr::test::spin;
using vdr::test::waitUntil;
using Reason = Response::Error::Reason;

namespace {

// Log lines written while a test runs (the logger writes through Qt's handler).
std::mutex logMutex;
std::vector<std::string> logLines;
// Qt may call a message handler from whichever thread logs, so the line is appended under the
// mutex that the reading helpers take too.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard lock(logMutex);
    logLines.push_back(message.toStdString());
}

// A reply with hold set keeps the request open on the server until releaseOne or releaseAll
// answers it. This lets a test freeze requests in flight and count them.
HttpTestServer::Reply held() {
    HttpTestServer::Reply reply;
    reply.hold = true;
    return reply;
}

// Answers collected on the requesting (test) thread.
struct Answers {
    std::vector<Response> responses;
    // The callback keeps a pointer to this object, so an Answers must not move and must outlive
    // the requests that use it. Tests declare it before their handles, which are therefore
    // destroyed first. One handle may call it several times, since errors and refreshes are
    // answers too.
    FileSource::Callback callback() {
        return [this](Response response) { responses.push_back(std::move(response)); };
    }
    std::size_t size() const { return responses.size(); }
};

// Gives each test a fresh server and source, and captures log output between SetUp and TearDown.
// The source is created as a member, before SetUp runs, so anything logged during its construction
// is not in logLines.
class OnlineFileSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The lock has its own scope so that it is released before the handler is swapped.
            // Clearing first leaves only lines of the current test in the buffer.
            std::lock_guard lock(logMutex);
            logLines.clear();
        }
        previousHandler = qInstallMessageHandler(captureLog);
    }
    void TearDown() override {
        // The source goes first, while captureLog is still installed, so messages from its
        // shutdown do not reach the restored handler.
        source.reset();
        qInstallMessageHandler(previousHandler);
        // The state is process-wide. Resetting it here also covers a test that went offline and
        // then left early through a failed ASSERT.
        ConnectivityState::Set(ConnectivityState::Online);
    }

    // Matches a substring of any line captured since SetUp, so a text that was already logged
    // earlier in the same test would satisfy a later check as well.
    bool logged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return std::any_of(logLines.begin(), logLines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::size_t logCount() {
        std::lock_guard lock(logMutex);
        return logLines.size();
    }

    static Resource tile(const std::string& url, Resource::Priority priority = Resource::Priority::Regular) {
        Resource resource(Resource::Kind::Tile, url);
        resource.priority = priority;
        return resource;
    }

    // Targets the server has seen, in arrival order.
    std::vector<std::string> targets() const {
        std::vector<std::string> result;
        for (const auto& request : server.requests())
            result.push_back(request.target);
        return result;
    }

    QtMessageHandler previousHandler = nullptr;
    // The argument gives the number of ports, and url takes a port index as its second argument.
    // The tests use indexes 0 to 6, so fewer than seven would break the one that sends "/new" to
    // index 6.
    HttpTestServer server{7};
    // Default options leave the limit at 20 concurrent requests, which the admission tests count
    // on.
    std::unique_ptr<OnlineFileSource> source = std::make_unique<OnlineFileSource>(StorageOptions(), ClientOptions());
};

}  // namespace

// With 25 requests and a limit of 20, five wait. Port index i % 5 puts five requests on each port,
// below Qt's own cap of six, so the 20 that is observed comes from the source and not from Qt.
TEST_F(OnlineFileSourceTest, TwentyOnTheWireTheRestWaitAndEachCompletionAdmitsOne) {
    server.setHandler([](const HttpTestServer::Request&) { return held(); });
    Answers answers;
    std::vector<std::unique_ptr<RequestHandle>> handles;
    // Spread over several ports: Qt itself opens at most six connections per host.
    for (int i = 0; i < 25; ++i) {
        handles.push_back(source->request(tile(server.url("/t/" + std::to_string(i), i % 5)), answers.callback()));
    }
    ASSERT_TRUE(waitUntil([&] { return server.held() == 20; }));
    // Reaching 20 is not enough, because a 21st request could still be on its way. The pause gives
    // it time to arrive before the count is checked.
    spin(300ms);
    EXPECT_EQ(server.requests().size(), 20u);
    EXPECT_EQ(server.held(), 20u);
    EXPECT_EQ(answers.size(), 0u);

    // Each round frees one place, so the server has seen 21 requests after the first and 25 after
    // the fifth, when the waiting queue is empty and 20 are still open.
    for (std::size_t done = 1; done <= 5; ++done) {
        server.releaseOne(HttpTestServer::status(200, "tile"));
        ASSERT_TRUE(waitUntil([&] { return answers.size() == done && server.requests().size() == 20 + done; }));
        // The wait above ends as soon as one more request arrives. This pause would expose a
        // second one admitted by the same completion.
        spin(50ms);
        EXPECT_EQ(server.requests().size(), 20 + done) << "one completion admits exactly one";
    }
    server.releaseAll(HttpTestServer::status(200, "tile"));
    ASSERT_TRUE(waitUntil([&] {
        // Releasing again on each poll answers a request that only became held after the previous
        // call. Without it such a request would stay open and the count would never reach 25.
        server.releaseAll(HttpTestServer::status(200, "tile"));
        return answers.size() == 25;
    }));
    EXPECT_EQ(server.requests().size(), 25u);
    for (const auto& response : answers.responses) {
        ASSERT_TRUE(response.data);
        EXPECT_EQ(*response.data, "tile");
    }
}

TEST_F(OnlineFileSourceTest, LowPriorityWaitsBehindLaterRegularRequests) {
    // With one place, the order of arrival at the server is exactly the order in which the source
    // admits requests.
    source->setProperty("max-concurrent-requests", std::uint64_t(1));
    server.setHandler([](const HttpTestServer::Request&) { return held(); });
    Answers answers;
    std::vector<std::unique_ptr<RequestHandle>> handles;
    handles.push_back(source->request(tile(server.url("/first")), answers.callback()));
    // "/first" must occupy the only place before the others are issued, otherwise they would not
    // have to queue.
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }));
    handles.push_back(source->request(tile(server.url("/low"), Resource::Priority::Low), answers.callback()));
    for (const std::string name : {"/r1", "/r2", "/r3"}) {
        handles.push_back(source->request(tile(server.url(name)), answers.callback()));
    }
    handles.push_back(source->request(tile(server.url("/low2"), Resource::Priority::Low), answers.callback()));
    handles.push_back(source->request(tile(server.url("/r4")), answers.callback()));
    spin(100ms);
    // Six requests wait behind "/first", so after release i the server has seen i + 1. Waiting for
    // held() == 1 makes sure the next request is open before it is released in turn.
    for (std::size_t i = 1; i <= 6; ++i) {
        server.releaseOne(HttpTestServer::status(200));
        ASSERT_TRUE(waitUntil([&] { return server.held() == 1 && server.requests().size() == i + 1; }));
    }
    // Issued as low, r1, r2, r3, low2, r4. The regular ones overtake both low ones, even r4 which
    // came last, and within each priority the order of issue is kept.
    EXPECT_EQ(targets(), (std::vector<std::string>{"/first", "/r1", "/r2", "/r3", "/r4", "/low", "/low2"}));
}

// Raising the limit does not itself drain the queue. Thirty requests on six ports leave 20 active
// and 10 waiting, and port index 6 stays unused so that "/new" has a host of its own.
TEST_F(OnlineFileSourceTest, RaisedLimitAppliesFromTheNextAdmission) {
    server.setHandler([](const HttpTestServer::Request&) { return held(); });
    Answers answers;
    std::vector<std::unique_ptr<RequestHandle>> handles;
    for (int i = 0; i < 30; ++i) {
        handles.push_back(source->request(tile(server.url("/w/" + std::to_string(i), i % 6)), answers.callback()));
    }
    ASSERT_TRUE(waitUntil([&] { return server.held() == 20; }));
    source->setProperty("max-concurrent-requests", std::uint64_t(40));
    EXPECT_EQ(source->getProperty("max-concurrent-requests"), FeatureValue(std::uint64_t(40)));
    spin(200ms);
    EXPECT_EQ(server.requests().size(), 20u) << "waiting requests do not start on a raised limit";

    // A new request starts directly while fewer than 40 are active.
    handles.push_back(source->request(tile(server.url("/new", 6)), answers.callback()));
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 21; }));
    EXPECT_EQ(server.requests().back().target, "/new");

    // A completion hands its place to exactly one waiting request.
    server.releaseOne(HttpTestServer::status(200));
    // 20 at the start, plus "/new", plus one admitted by the completion makes 22. Nine requests
    // still wait although the limit of 40 has room for them.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 22; }));
    spin(100ms);
    EXPECT_EQ(server.requests().size(), 22u);
}

TEST_F(OnlineFileSourceTest, CancelledWaitingRequestIsNeverSentAndCancelledActiveOneFreesItsPlace) {
    source->setProperty("max-concurrent-requests", std::uint64_t(1));
    server.setHandler([](const HttpTestServer::Request&) { return held(); });
    Answers answers;
    auto active = source->request(tile(server.url("/active")), answers.callback());
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }));
    auto waiting = source->request(tile(server.url("/waiting")), answers.callback());
    auto next = source->request(tile(server.url("/next")), answers.callback());
    spin(100ms);
    // The waiting request has to be dropped before the active one. In the reverse order the freed
    // place could go to "/waiting", which is ahead of "/next" in the queue.
    waiting.reset();
    active.reset();
    // The server must both notice that "/active" was given up and receive a second request, which
    // shows that cancelling frees the place without any answer being delivered.
    ASSERT_TRUE(waitUntil([&] { return server.abandoned() == 1 && server.requests().size() == 2; }));
    spin(100ms);
    EXPECT_EQ(targets(), (std::vector<std::string>{"/active", "/next"}));
    EXPECT_EQ(answers.size(), 0u);
}

TEST_F(OnlineFileSourceTest, ServerErrorsAreRetriedAfterTheBackOff) {
    int calls = 0;
    server.setHandler([&](const HttpTestServer::Request&) {
        // Calls 1 and 2 get a 503 and call 3 succeeds, so a single handle yields two errors
        // followed by data.
        return ++calls <= 2 ? HttpTestServer::status(503) : HttpTestServer::status(200, "finally");
    });
    Answers answers;
    auto handle = source->request(tile(server.url("/busy")), answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }, 6000ms));
    ASSERT_TRUE(answers.responses[0].error);
    EXPECT_EQ(answers.responses[0].error->reason, Reason::Server);
    EXPECT_EQ(answers.responses[0].error->message, "HTTP status code 503");
    ASSERT_TRUE(answers.responses[1].error);
    ASSERT_TRUE(answers.responses[2].data);
    EXPECT_EQ(*answers.responses[2].data, "finally");
    const auto& seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (int i = 1; i < 3; ++i) {
        const auto gap = seen[i].at - seen[i - 1].at;
        // Both gaps are about 1 s, so the second failure in a row does not yet lengthen the wait.
        // The lower bound leaves 50 ms for timing jitter between sending and arrival.
        EXPECT_GE(gap, 950ms);
        EXPECT_LE(gap, 1500ms);
    }
    spin(300ms);
    EXPECT_EQ(server.requests().size(), 3u) << "a success without expiry is not sent again";
}

// Retry-After values that are unreadable, negative, in the past or shorter than the back-off all
// end up at the 5 s wait, and so does a missing header. Only a longer value, here 120 s, extends
// it.
TEST_F(OnlineFileSourceTest, RateLimitedRequestsNeverRetrySoonerThanTheBackOff) {
    server.setHandler([](const HttpTestServer::Request& request) {
        auto reply = HttpTestServer::status(429);
        if (request.target == "/junk")
            reply.headers.push_back({"Retry-After", "soon"});
        if (request.target == "/negative")
            reply.headers.push_back({"Retry-After", "-10"});
        if (request.target == "/past")
            reply.headers.push_back({"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"});
        if (request.target == "/one")
            reply.headers.push_back({"Retry-After", "1"});
        // Caching headers of the error reply that would make it due at once.
        if (request.target == "/expired")
            reply.headers.push_back({"Expires", "Sun, 06 Nov 1994 08:49:37 GMT"});
        // The two headers pull in opposite directions: max-age=0 would make the resource due at
        // once, and must not cut the 120 s short.
        if (request.target == "/later") {
            reply.headers.push_back({"Retry-After", "120"});
            reply.headers.push_back({"Cache-Control", "max-age=0"});
        }
        return reply;
    });
    Answers answers;
    std::vector<std::unique_ptr<RequestHandle>> handles;
    const std::vector<std::string> names{"/junk", "/negative", "/past", "/one", "/none", "/expired", "/later"};
    for (const auto& name : names)
        handles.push_back(source->request(tile(server.url(name)), answers.callback()));
    ASSERT_TRUE(waitUntil([&] { return answers.size() == names.size(); }));
    for (const auto& response : answers.responses) {
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->reason, Reason::RateLimit);
    }
    // Counted from after the last answer, 4.5 s stays inside the 5 s back-off, so the server must
    // still have seen just the first seven requests. The next wait runs up to 6.5 s, by which time
    // six have returned: 2 * 7 - 1 = 13.
    spin(4500ms);
    EXPECT_EQ(targets().size(), names.size()) << "no retry inside the 5 s rate-limit back-off";
    // All but "/later" come back after the back-off; "/later" waits its 120 s.
    ASSERT_TRUE(waitUntil([&] { return targets().size() == 2 * names.size() - 1; }, 2000ms));
    // Leaves time for a surplus retry to show up. The total alone would not tell which request
    // returned, hence the separate counts for "/expired" and "/later".
    spin(200ms);
    const auto seen = targets();
    EXPECT_EQ(seen.size(), 2 * names.size() - 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "/expired"), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "/later"), 1);
}

TEST_F(OnlineFileSourceTest, NotFoundIsLoggedWithoutTheQueryAndNotRetried) {
    server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::status(404); });
    Answers answers;
    // Kept without the query so that the expected log line can be built from it. The query is
    // added only when requesting, and its text must not appear in the log.
    const std::string url = server.url("/missing.json");
    auto handle = source->request(Resource::style(url + "?secret=k&x=1"), answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    ASSERT_TRUE(answers.responses[0].error);
    EXPECT_EQ(answers.responses[0].error->reason, Reason::NotFound);
    EXPECT_TRUE(logged("The resource `" + url + "` not found"));
    EXPECT_FALSE(logged("secret"));
    // Longer than the 1 s after which a server error is retried, so a 404 handled the same way
    // would show up as a second request.
    spin(1500ms);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(OnlineFileSourceTest, RefusedPortIsAConnectionErrorRetriedWithBackOff) {
    Answers answers;
    auto handle =
        source->request(tile("http://127.0.0.1:" + std::to_string(test::closedPort()) + "/t"), answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    // Taken only once the first answer has been seen, which is a little after the back-off
    // started. The measured gap can therefore be shorter than the real one, and the bound is 900
    // ms rather than a full second.
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(answers.responses[0].error);
    EXPECT_EQ(answers.responses[0].error->reason, Reason::Connection);
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }, 3000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - first, 900ms);
    EXPECT_EQ(answers.responses[1].error->reason, Reason::Connection);
}

// A 304 carries no body, so the first one is turned into a full response with the prior bytes for
// the requester. After that the requester has the data, and the next 304 is passed on as plain
// notModified.
TEST_F(OnlineFileSourceTest, NotModifiedDeliversPriorDataOnceThenPlainNotModified) {
    server.setHandler([](const HttpTestServer::Request&) {
        auto reply = HttpTestServer::status(304);
        // One second of freshness makes the source refresh by itself, which produces the second
        // answer without another call to request.
        reply.headers.push_back({"Cache-Control", "max-age=1"});
        return reply;
    });
    Resource resource = tile(server.url("/cached"));
    resource.priorData = std::make_shared<const std::string>("cached bytes");
    resource.priorEtag = "\"v1\"";
    resource.priorModified = util::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
    resource.priorExpires = util::now() - 5s;  // due now
    Answers answers;
    auto handle = source->request(resource, answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }, 4000ms));

    const auto& first = answers.responses[0];
    ASSERT_FALSE(first.error);
    EXPECT_FALSE(first.notModified);
    ASSERT_TRUE(first.data);
    EXPECT_EQ(*first.data, "cached bytes");
    // The reply has no ETag or Last-Modified header, so both values must have been carried over
    // from the resource.
    EXPECT_EQ(first.etag, "\"v1\"");
    EXPECT_EQ(first.modified, resource.priorModified);

    const auto& second = answers.responses[1];
    EXPECT_TRUE(second.notModified);
    EXPECT_FALSE(second.data);
    // Both refreshes revalidated with the tag only.
    ASSERT_EQ(server.requests().size(), 2u);
    for (const auto& sent : server.requests()) {
        EXPECT_EQ(sent.header("if-none-match"), "\"v1\"");
        EXPECT_FALSE(sent.has("if-modified-since"));
    }
    EXPECT_GE(server.requests()[1].at - server.requests()[0].at, 900ms);
}

// The copy a request came with is the current data only until new data
// arrives: a later not-modified answer confirms the new data, never the old copy.
TEST_F(OnlineFileSourceTest, NotModifiedAfterNewDataNeverBringsBackThePriorCopy) {
    server.setHandler([](const HttpTestServer::Request& request) {
        // The first request still carries "v1" and gets new data tagged "v2". The refresh a second
        // later then sends "v2" and gets the 304 under test.
        auto reply = request.header("if-none-match") == "\"v2\"" ? HttpTestServer::status(304)
                                                                 : HttpTestServer::status(200, "new bytes");
        reply.headers = {{"Cache-Control", "max-age=1"}, {"ETag", "\"v2\""}};
        return reply;
    });
    Resource resource = tile(server.url("/changed"));
    resource.priorData = std::make_shared<const std::string>("cached bytes");
    resource.priorEtag = "\"v1\"";
    resource.priorExpires = util::now() - 5s;
    Answers answers;
    auto handle = source->request(resource, answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }, 4000ms));
    ASSERT_TRUE(answers.responses[0].data);
    EXPECT_EQ(*answers.responses[0].data, "new bytes");
    const auto& second = answers.responses[1];
    EXPECT_TRUE(second.notModified);
    // The message dereferences data, which is fine because gtest evaluates streamed text only on
    // failure, and this check fails only when data is present.
    EXPECT_FALSE(second.data) << "the old copy came back: " << *second.data;
    EXPECT_EQ(server.requests()[1].header("if-none-match"), "\"v2\"");
}

TEST_F(OnlineFileSourceTest, RefreshUsesTheNewEntityTag) {
    server.setHandler([](const HttpTestServer::Request& request) {
        // The resource comes without a prior tag, so the first request has no If-None-Match and
        // gets the 200. The refresh can only reach the 304 branch with the tag learned from that
        // reply.
        auto reply = request.has("if-none-match") ? HttpTestServer::status(304) : HttpTestServer::status(200, "v2");
        reply.headers = {{"Cache-Control", "max-age=1"}, {"ETag", "\"v2\""}};
        return reply;
    });
    Answers answers;
    auto handle = source->request(tile(server.url("/fresh")), answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }, 4000ms));
    ASSERT_TRUE(answers.responses[0].data);
    EXPECT_EQ(*answers.responses[0].data, "v2");
    EXPECT_TRUE(answers.responses[1].notModified);
    EXPECT_EQ(server.requests()[1].header("if-none-match"), "\"v2\"");
}

// An answer that is already expired gets a new expiry counted from now. The step is the distance
// between the prior and the new expiry, but at least 30 s: 10 s apart gives 30 s, 100 s apart
// gives 100 s.
TEST_F(OnlineFileSourceTest, AnswersThatArriveExpired) {
    struct Case {
        std::optional<std::chrono::seconds> priorOlder;
        std::chrono::seconds expected;
    };
    // Expiry 60 s in the past; the prior expiry that much older again.
    const Case cases[] = {{10s, 30s}, {100s, 100s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.count());
        const Timestamp expiry = util::now() - 60s;
        server.setHandler([&](const HttpTestServer::Request&) {
            auto reply = HttpTestServer::status(200, "x");
            reply.headers.push_back({"Expires", util::formatHttpDate(expiry)});
            return reply;
        });
        Resource resource = tile(server.url("/expired/" + std::to_string(c.expected.count())));
        // With 10 s the prior expiry lies 70 s back, with 100 s it lies 160 s back. Both are past,
        // so the request is sent right away.
        resource.priorExpires = expiry - *c.priorOlder;
        Answers answers;
        // The source reads the clock somewhere between this moment and the check, so the new
        // expiry must lie between before + expected and the later now + expected.
        const auto before = util::now();
        auto handle = source->request(resource, answers.callback());
        ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
        ASSERT_TRUE(answers.responses[0].expires);
        EXPECT_GE(*answers.responses[0].expires, before + c.expected);
        EXPECT_LE(*answers.responses[0].expires, util::now() + c.expected);
    }

    // Without a prior expiry every expired answer backs off further: 1 s, then 2 s.
    server.setHandler([](const HttpTestServer::Request&) {
        auto reply = HttpTestServer::status(200, "x");
        reply.headers.push_back({"Expires", "Sun, 06 Nov 1994 08:49:37 GMT"});
        return reply;
    });
    // The server also recorded the requests of the cases above, so the indexes below start from
    // this offset.
    const auto start = server.requests().size();
    Answers answers;
    auto handle = source->request(tile(server.url("/always-expired")), answers.callback());
    // Three answers need waits of 1 s and 2 s, about 3 s in all, which fits in the 5 s allowed.
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }, 5000ms));
    const auto& seen = server.requests();
    ASSERT_EQ(seen.size(), start + 3);
    const auto firstGap = seen[start + 1].at - seen[start].at;
    const auto secondGap = seen[start + 2].at - seen[start + 1].at;
    EXPECT_GE(firstGap, 950ms);
    EXPECT_LE(firstGap, 1500ms);
    EXPECT_GE(secondGap, 1950ms);
    EXPECT_LE(secondGap, 2500ms);
}

// Being offline parks a request without any answer, unlike the online-status property in the next
// test, which produces errors. With no handler set, the server replies with the request target as
// the body.
TEST_F(OnlineFileSourceTest, OfflineRequestsWaitSilentlyUntilReachable) {
    ConnectivityState::Set(ConnectivityState::Offline);
    Answers answers;
    auto handle = source->request(tile(server.url("/later")), answers.callback());
    spin(300ms);
    EXPECT_EQ(answers.size(), 0u);
    EXPECT_TRUE(server.requests().empty());
    ConnectivityState::Set(ConnectivityState::Online);
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }, 1000ms)) << "sent at once, not after a back-off";
    ASSERT_TRUE(answers.responses[0].data);
    EXPECT_EQ(*answers.responses[0].data, "/later");
}

// Setting the property to false fails requests with a connection error before anything reaches the
// server, while the request itself stays alive and is tried again.
TEST_F(OnlineFileSourceTest, OnlineStatusFalseAnswersConnectionErrorsUntilSwitchedBack) {
    source->setProperty("online-status", false);
    Answers answers;
    auto handle = source->request(tile(server.url("/switch")), answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    ASSERT_TRUE(answers.responses[0].error);
    EXPECT_EQ(answers.responses[0].error->reason, Reason::Connection);
    EXPECT_EQ(answers.responses[0].error->message, "Online connectivity is disabled.");
    EXPECT_TRUE(server.requests().empty());

    // A string does nothing and logs nothing.
    const auto logsBefore = logCount();
    source->setProperty("online-status", "true");
    spin(100ms);
    EXPECT_EQ(logCount(), logsBefore);
    EXPECT_TRUE(server.requests().empty());

    source->setProperty("online-status", true);
    // The 500 ms limit is below the back-off of about 1 s after a connection error, so the test
    // passes only if switching back triggers the retry directly.
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }, 500ms)) << "retried at once";
    ASSERT_TRUE(answers.responses[1].data);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(OnlineFileSourceTest, Properties) {
    EXPECT_EQ(source->getProperty("max-concurrent-requests"), FeatureValue(std::uint64_t(20)));
    // Only an unsigned 64-bit value is accepted. The signed 10 is logged as invalid and the limit
    // stays at 20.
    source->setProperty("max-concurrent-requests", std::int64_t(10));
    EXPECT_TRUE(logged("Invalid max-concurrent-requests property value type."));
    EXPECT_EQ(source->getProperty("max-concurrent-requests"), FeatureValue(std::uint64_t(20)));
    // The value is cut to its low 32 bits: 0x100000007 is 2^32 + 7, which leaves 7.
    source->setProperty("max-concurrent-requests", std::uint64_t(0x100000007));
    EXPECT_EQ(source->getProperty("max-concurrent-requests"), FeatureValue(std::uint64_t(7)));

    source->setProperty("api-tkey", "secret-key");
    EXPECT_EQ(source->getProperty("api-tkey"), FeatureValue("secret-key"));
    // Setting the property also updates the resource options, so both ways of reading the key must
    // agree.
    EXPECT_EQ(source->getResourceOptions().apiKey(), "secret-key");
    source->setProperty("api-tkey", true);
    EXPECT_TRUE(logged("Invalid apiKey property value type."));
    EXPECT_EQ(source->getProperty("api-tkey"), FeatureValue("secret-key"));

    source->setProperty("api-base-url", "https://tiles.example");
    EXPECT_EQ(source->getProperty("api-base-url"), FeatureValue("https://tiles.example"));
    source->setProperty("api-base-url", 3.5);
    EXPECT_TRUE(logged("Invalid base-url property value type."));

    // The property can be set but not read: reading it logs a message and returns an empty value.
    EXPECT_EQ(source->getProperty("online-status"), FeatureValue());
    EXPECT_TRUE(logged("Resource provider does not support property online-status"));
    source->setProperty("colour", "blue");
    EXPECT_TRUE(logged("Resource provider does not support property colour"));

    source->setClientOptions(ClientOptions().withName("Host"));
    EXPECT_EQ(source->getClientOptions().name(), "Host");
}

// Refusal works by exclusion: asset and file URLs and requests that may not use the network are
// turned down, while the rest passes, even an empty URL or the mbtiles scheme.
TEST_F(OnlineFileSourceTest, CanRequest) {
    const auto all = Resource::LoadingMethod::All;
    struct Case {
        std::string url;
        Resource::LoadingMethod method;
        bool expected;
    };
    const Case cases[] = {
        {"asset://style.json", all, false},
        {"file:///tmp/style.json", all, false},
        {"https://a.example/style.json", Resource::LoadingMethod::CacheOnly, false},
        {"https://a.example/style.json", Resource::LoadingMethod::NetworkOnly, true},
        {"", all, true},
        {"mbtiles:///tmp/x.mbtiles", all, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source->canRequest(Resource(Resource::Kind::Style, c.url, std::nullopt, c.method)), c.expected)
            << c.url;
    }
}

TEST_F(OnlineFileSourceTest, AliasUrlsResolveAgainstTheTileServer) {
    source = std::make_unique<OnlineFileSource>(
        StorageOptions().withTileServerOptions(TileServerOptions::VeldraConfiguration()), ClientOptions());
    source->setProperty("api-base-url", server.url(""));
    Answers answers;
    auto handle = source->request(Resource::style("veldra://maps/style"), answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    ASSERT_EQ(server.requests().size(), 1u);
    // Compares just the 11 characters of "/style.json", so whatever follows the path in the target
    // does not matter.
    EXPECT_EQ(server.requests()[0].target.substr(0, 11), "/style.json");

    auto maptiler = OnlineFileSource(StorageOptions().withTileServerOptions(TileServerOptions::MapTilerConfiguration()),
                                     ClientOptions());
    try {
        // The missing key is reported by an exception from request itself, on the calling thread,
        // and not through the callback.
        maptiler.request(Resource::source("maptiler://sources/outdoor"), answers.callback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "You must provide API key for tile sources");
    }
}

TEST_F(OnlineFileSourceTest, ResourceTransformRewritesTheUrlBeforeSending) {
    const std::string target = server.url("/rewritten.pbf");
    // The target is captured by value because the transform is stored in the source and runs after
    // this statement has finished.
    source->setResourceTransform(ResourceTransform(
        [target](Resource::Kind kind, const std::string& url, ResourceTransform::FinishedCallback finished) {
            finished(kind == Resource::Kind::Tile ? target : url);
        }));
    Answers answers;
    // The .invalid domain is reserved and never resolves, so data can only arrive if the rewritten
    // URL was the one sent.
    auto handle = source->request(tile("http://unreachable.invalid/original.pbf"), answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    ASSERT_TRUE(answers.responses[0].data);
    EXPECT_EQ(*answers.responses[0].data, "/rewritten.pbf");
}

// A map's own rewrite rides on its requests and goes before the source's;
// a request without one gets the source's.
TEST_F(OnlineFileSourceTest, ARequestsOwnTransformGoesBeforeTheSources) {
    const auto suffixing = [](const std::string& suffix) {
        return ResourceTransform([suffix](Resource::Kind, const std::string& url,
                                          ResourceTransform::FinishedCallback finished) { finished(url + suffix); });
    };
    source->setResourceTransform(suffixing("-source"));
    Resource own = tile(server.url("/t"));
    own.transform = std::make_shared<const ResourceTransform>(suffixing("-own"));
    Answers answers;
    auto first = source->request(own, answers.callback());
    // Waiting for the first answer before issuing the second request fixes the order in answers,
    // which the index checks below depend on.
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    auto second = source->request(tile(server.url("/u")), answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    ASSERT_TRUE(answers.responses[0].data && answers.responses[1].data);
    // "/t-own" rather than "/t-own-source" shows that the request's transform replaces the
    // source's and is not chained with it.
    EXPECT_EQ(*answers.responses[0].data, "/t-own");
    EXPECT_EQ(*answers.responses[1].data, "/u-source");
}

// Builds a second source through the registry, independent of the fixture's, and sends a request
// through the base interface to show that it works and not just that it has the right type.
TEST_F(OnlineFileSourceTest, RegistryBuildsTheNetworkSource) {
    auto network = FileSourceRegistry::get().getFileSource(FileSourceType::Network, StorageOptions(), ClientOptions());
    ASSERT_TRUE(network);
    EXPECT_NE(dynamic_cast<OnlineFileSource*>(network.get()), nullptr);
    Answers answers;
    auto handle = network->request(tile(server.url("/via-registry")), answers.callback());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    ASSERT_TRUE(answers.responses[0].data);
}

TEST_F(OnlineFileSourceTest, DestroyingTheSourceWithRequestsInFlight) {
    server.setHandler([](const HttpTestServer::Request&) { return held(); });
    Answers answers;
    std::vector<std::unique_ptr<RequestHandle>> handles;
    for (int i = 0; i < 25; ++i) {
        handles.push_back(source->request(tile(server.url("/d/" + std::to_string(i), i % 5)), answers.callback()));
    }
    ASSERT_TRUE(waitUntil([&] { return server.held() == 20; }));
    // Destroys the source while 20 requests are open, 5 are waiting and all 25 handles still
    // exist. The open ones must be dropped, and neither group may call back.
    source.reset();
    ASSERT_TRUE(waitUntil([&] { return server.abandoned() == 20; }));
    handles.clear();  // their cancels find no worker
    spin(50ms);
    EXPECT_EQ(answers.size(), 0u);
}
