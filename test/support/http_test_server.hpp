#pragma once

#include <support/event_loop.hpp>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vdr::test {

// A small HTTP/1.1 server on 127.0.0.1 for network tests. It runs on the
// event loop of the thread that made it, logs every request it reads and
// answers each through a handler the test sets. It may listen on several
// ports, so that more connections are open at once than Qt allows per host.
class HttpTestServer {
public:
    struct Request {
        std::string method;
        std::string target;                          // as sent, still percent-encoded
        std::map<std::string, std::string> headers;  // lower-case names
        int port = 0;
        std::chrono::steady_clock::time_point at;  // when it was read
        int peerPort = 0;                          // the client's end, one per connection
        bool has(const std::string& name) const { return headers.count(name) != 0; }
        std::string header(const std::string& name) const;
    };

    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        bool drop = false;  // close the connection without answering
        bool hold = false;  // answer only when the test releases it
        // A slow body: sent in this many pieces, one per interval; with
        // dropAfterPieces the connection closes after that many pieces.
        int pieces = 1;
        std::chrono::milliseconds interval{0};
        int dropAfterPieces = -1;
        // The connection ends with a reset instead of an orderly close.
        bool reset = false;
        // The Content-Length sent, when it should not tell the body's length.
        std::optional<std::size_t> contentLength{};
    };

    using Handler = std::function<Reply(const Request&)>;

    explicit HttpTestServer(int ports = 1);
    ~HttpTestServer();

    // By default: 200 with the request target as the body.
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    std::string url(const std::string& target, int portIndex = 0) const;
    int port(int portIndex = 0) const;

    const std::vector<Request>& requests() const { return requests_; }
    // For long runs that do not look at old requests.
    void forgetRequests() { requests_.clear(); }
    std::size_t held() const;
    // Answers the oldest held request (true when there was one).
    bool releaseOne(const Reply& reply);
    void releaseAll(const Reply& reply);
    // Connections the client closed before being answered.
    int abandoned() const { return abandoned_; }

    static Reply status(int code, std::string body = {});

private:
    struct Connection;
    void accept(QTcpServer& server);
    void process(const std::shared_ptr<Connection>& connection);
    void answer(const std::shared_ptr<Connection>& connection, const Reply& reply);

    std::vector<std::unique_ptr<QTcpServer>> servers_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::shared_ptr<Connection>> heldQueue_;
    std::vector<Request> requests_;
    Handler handler_;
    int abandoned_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closedPort();

}  // namespace vdr::test
