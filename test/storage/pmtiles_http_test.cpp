// The PMTiles source over HTTP: a real HTTP server of ours on 127.0.0.1 that
// honours Range headers, reached through the resource loader and the HTTP
// engine on Qt Network (wrapped here in a small threaded network source).
#include <support/storage_test_support.hpp>
#include <support/stub_file_source.hpp>

#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/file_source_request.hpp>
#include <vdr/storage/http_file_source.hpp>
#include <vdr/storage/pmtiles_file_source.hpp>
#include <vdr/storage/resource_transform.hpp>
#include <vdr/storage/source_thread.hpp>
#include <vdr/util/io.hpp>

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace vdr;
using namespace vdr::test;

namespace {

const std::string fixtures = std::string(VELDRA_FIXTURES) + "/storage/pmtiles/";

// Serves the fixture folder; answers a Range header with 206 and those bytes.
class RangeServer {
public:
    // Port 0 lets the system pick a free port, which url() reads back. The server and its sockets
    // belong to the thread that built them, so serve runs there while that thread's event loop
    // turns, and ranges, failures and buffers need no lock.
    RangeServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto* socket = server.nextPendingConnection()) {
                // Passing the socket as context ties the handler's life to it. Deletion on
                // disconnect goes through the event loop, because a socket must not be deleted
                // inside its own signal.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/" + name;
    }

    // One entry per 206 answer, in the order served, written "first-last" with both ends
    // inclusive. Replies of 200, 404 and 500 add nothing, so the size counts only the successful
    // partial reads.
    std::vector<std::string> ranges;
    // Answered with 500 before any is served.
    int failures = 0;

private:
    void serve(QTcpSocket* socket) {
        // A request head may arrive over several readyRead signals, so its bytes gather per socket
        // until the blank line that ends it. This is a reference into the map, so path and range
        // have to be taken from it before the erase below.
        auto& buffer = buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // "GET /flat_gzip.pmtiles HTTP/1.1" split at spaces has "/flat_gzip.pmtiles" as field 1,
        // and mid(1) drops the slash. value(1) yields an empty array if there is no such field.
        const auto path = QString::fromLatin1(buffer.split(' ').value(1)).mid(1).toStdString();
        // Only a range with both ends matches. An open one such as "bytes=100-" counts as no
        // range, and an existing file is then sent whole with 200.
        const auto range = QRegularExpression("Range: bytes=(\\d+)-(\\d+)", QRegularExpression::CaseInsensitiveOption)
                               .match(QString::fromLatin1(buffer));
        buffers.erase(socket);

        QByteArray reply;
        const auto file = util::readFile(fixtures + path);
        // Checked before the file is looked at, so a pending failure is used up by whichever
        // request comes next, even one for a file that does not exist.
        if (failures > 0) {
            --failures;
            reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (!file || path.find("..") != std::string::npos) {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (range.hasMatch()) {
            const auto first = range.captured(1).toULongLong();
            // The end is inclusive, hence size - 1 here and + 1 in the length below: 0-126 gives
            // 127 bytes, and 0-499 of a 200-byte file is cut to 0-199.
            const auto last = std::min<qulonglong>(range.captured(2).toULongLong(), file->size() - 1);
            ranges.push_back(std::to_string(first) + "-" + std::to_string(last));
            const auto body = QByteArray::fromStdString(file->substr(first, last - first + 1));
            reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(first) + "-" +
                    QByteArray::number(last) + "/" + QByteArray::number(qulonglong(file->size())) +
                    "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        } else {
            reply = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(qulonglong(file->size())) +
                    "\r\nConnection: close\r\n\r\n" + QByteArray::fromStdString(*file);
        }
        // write only queues the bytes; disconnectFromHost closes the connection after they have
        // gone out, so the reply is not cut short.
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer server;
    std::map<QTcpSocket*, QByteArray> buffers;
};

// The HTTP engine on a thread of its own, where its replies arrive.
class HttpWorker {
public:
    HttpWorker(StorageOptions options, ClientOptions client) : http(options, client) {}
    void request(const FileSourceRequest* id, const Resource& resource, const ActorHandle<FileSourceRequest>& to) {
        // The response goes back through the request's actor handle instead of a direct call. The
        // handle stays in the map after an answer, so the same request can be answered again until
        // cancel erases it.
        handles[id] = http.request(resource, [to](Response r) { to.invoke(&FileSourceRequest::setResponse, r); });
    }
    void cancel(const FileSourceRequest* id) { handles.erase(id); }

private:
    HTTPFileSource http;
    std::map<const FileSourceRequest*, std::unique_ptr<RequestHandle>> handles;
};

// Hands each request to an HttpWorker on its own thread and gives the caller a FileSourceRequest,
// through which the responses return and the cancellation goes out.
class TestNetworkSource final : public StubFileSource {
public:
    TestNetworkSource(const StorageOptions& o, const ClientOptions& c)
        : thread("veldra_thread_priority_network", "OnlineFileSource", o.clone(), c.clone()) {}
    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override {
        auto request = std::make_unique<FileSourceRequest>(std::move(callback));
        // The address serves only as the key of the worker's map. HttpWorker never dereferences
        // it, so a cancel message may still carry it when the request itself is going away.
        const FileSourceRequest* id = request.get();
        request->setCancelCallback([worker = thread.actor(), id] { worker.invoke(&HttpWorker::cancel, id); });
        thread.actor().invoke(&HttpWorker::request, id, resource, request->actor());
        return request;
    }
    bool canRequest(const Resource& r) const override {
        return r.url.starts_with("http://") && r.hasLoadingMethod(Resource::LoadingMethod::NetworkOnly);
    }

private:
    SourceThread<HttpWorker> thread;
};

class PMTilesHttpTest : public ::testing::Test {
protected:
    // The factory is swapped before the PMTiles source is built, so that the network source made
    // for its fetches is the test one.
    void SetUp() override {
        saved = FileSourceRegistry::get().unRegisterFileSourceFactory(FileSourceType::Network);
        FileSourceRegistry::get().registerFileSourceFactory(
            FileSourceType::Network,
            [](const StorageOptions& o, const ClientOptions& c) { return std::make_unique<TestNetworkSource>(o, c); });
        source = std::make_unique<PMTilesFileSource>(uniqueOptions(), ClientOptions());
    }
    // The source goes first, while the test factory is still registered. An empty saved means that
    // no network factory existed before, so the test one is removed instead of replaced.
    void TearDown() override {
        source.reset();
        if (saved) {
            FileSourceRegistry::get().registerFileSourceFactory(FileSourceType::Network, std::move(saved));
        } else {
            FileSourceRegistry::get().unRegisterFileSourceFactory(FileSourceType::Network);
        }
    }

    // The handle lives until the first answer has arrived. A timeout is recorded as a failure
    // without stopping the test, and an empty Response is returned.
    Response fetch(const Resource& resource) {
        Collector collector;
        auto handle = source->request(resource, collector.callback());
        EXPECT_TRUE(collector.waitForCount(1, 10000)) << resource.url;
        return collector.responses.empty() ? Response() : collector.responses[0];
    }

    RangeServer server;
    std::unique_ptr<PMTilesFileSource> source;
    FileSourceFactory saved;
};

}  // namespace

TEST_F(PMTilesHttpTest, TilesAndTileJSONOverRangeRequests) {
    const auto url = "pmtiles://" + server.url("flat_gzip.pmtiles");
    const auto tilejson = fetch(Resource::source(url));
    ASSERT_FALSE(tilejson.error) << tilejson.error->message;
    EXPECT_NE(tilejson.data->find("\"name\":\"fixture\""), std::string::npos);
    ASSERT_GE(server.ranges.size(), 2u);
    EXPECT_EQ(server.ranges[0], "0-126");  // the header

    std::ifstream list(fixtures + "expected.txt");
    std::string line;
    int checked = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string name, hex;
        int z, x, y;
        // Lines that do not parse as a name, three integers and a hex string are skipped along
        // with those of other archives, which takes care of comments and blank lines too.
        if (!(fields >> name >> z >> x >> y >> hex) || name != "flat_gzip")
            continue;
        std::string expected;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            expected.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        const auto response = fetch(Resource::tile(url, 1, x, y, std::int8_t(z), Resource::TileScheme::XYZ));
        ASSERT_FALSE(response.error) << line << ": " << response.error->message;
        EXPECT_EQ(*response.data, expected) << line;
        ++checked;
    }
    // 21 is 1 + 4 + 16, the number of tiles in complete zooms 0 to 2. The exact count keeps a
    // short or unreadable list from passing unnoticed.
    EXPECT_EQ(checked, 21);
    // Header, metadata, root directory (cached from then on), then one range per tile.
    EXPECT_EQ(server.ranges.size(), 3u + 21u);
}

TEST_F(PMTilesHttpTest, MissingArchive) {
    const auto response = fetch(Resource::source("pmtiles://" + server.url("missing.pmtiles")));
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->reason, Response::Error::Reason::NotFound);
    // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(response.error->message.rfind("Error fetching PMTiles header: ", 0), 0u) << response.error->message;
}

// Through the real network source, which retries a server failure on the same
// request: the tile request answers the failure, then the tile once the
// archive's header, directory and data arrive on the retries.
TEST(PMTilesHttpRetry, AServerFailureIsAnsweredAndThenTheTileOnTheRetry) {
    RangeServer server;
    // Two failures make three answers: the first 500 (2 to 1), the second 500 (1 to 0), then the
    // tile. That is why the test waits for a count of 3 below.
    server.failures = 2;
    PMTilesFileSource source(uniqueOptions(), ClientOptions());
    Collector collector;
    const auto url = "pmtiles://" + server.url("flat_gzip.pmtiles");
    auto handle = source.request(Resource::tile(url, 1, 0, 0, 0, Resource::TileScheme::XYZ), collector.callback());
    ASSERT_TRUE(collector.waitForCount(1, 10000));
    ASSERT_TRUE(collector.responses[0].error);
    EXPECT_EQ(collector.responses[0].error->reason, Response::Error::Reason::Server);
    EXPECT_EQ(collector.responses[0].error->message, "Error fetching PMTiles header: HTTP status code 500");
    ASSERT_TRUE(collector.waitForCount(3, 10000)) << "the retries never answered";
    const Response& last = collector.responses.back();
    ASSERT_FALSE(last.error) << last.error->message;
    ASSERT_TRUE(last.data);
    EXPECT_FALSE(last.data->empty());
    EXPECT_EQ(server.failures, 0);
    // Failed requests are not recorded, so the first range is the header read that succeeded.
    EXPECT_EQ(server.ranges.front(), "0-126");
}

// An archive is read for the map that asks, so its reads take that map's
// rewrite as the map's other requests do: here the rewrite alone names a file
// the server has.
TEST(PMTilesHttpTransform, TheArchiveIsReadThroughTheRewriteOfTheRequestThatAsks) {
    RangeServer server;
    PMTilesFileSource source(uniqueOptions(), ClientOptions());
    const auto rewrite = std::make_shared<const ResourceTransform>(
        [](Resource::Kind, const std::string& url, ResourceTransform::FinishedCallback finished) {
            // The 7 is the length of "renamed": "/renamed.pmtiles" becomes "/flat_gzip.pmtiles",
            // and a URL without the word passes unchanged. A read that missed the rewrite would
            // get a 404, and the test would fail on its error.
            const auto at = url.find("renamed");
            finished(at == std::string::npos ? url : url.substr(0, at) + "flat_gzip" + url.substr(at + 7));
        });
    const auto url = "pmtiles://" + server.url("renamed.pmtiles");
    Resource tileJSON = Resource::source(url);
    tileJSON.transform = rewrite;
    Resource tile = Resource::tile(url, 1, 0, 0, 0, Resource::TileScheme::XYZ);
    tile.transform = rewrite;
    // The TileJSON and the tile are asked for in turn, since either kind of request has to carry
    // its rewrite down to the archive reads.
    for (const Resource& resource : {tileJSON, tile}) {
        Collector collector;
        auto handle = source.request(resource, collector.callback());
        ASSERT_TRUE(collector.waitForCount(1, 10000)) << resource.url;
        const Response& response = collector.responses[0];
        ASSERT_FALSE(response.error) << response.error->message;
        ASSERT_TRUE(response.data);
        EXPECT_FALSE(response.data->empty());
    }
    EXPECT_EQ(server.ranges.front(), "0-126");
}
