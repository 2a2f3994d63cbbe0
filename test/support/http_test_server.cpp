/*
 * Bytes from each socket take one path: accept() wires the signals, process() cuts request heads
 * out of the connection's buffer, and answer() writes the reply, at once or later through the
 * release calls. The busy flag keeps replies in request order, since the next head is parsed only
 * once the current reply is finished. The lists carry no lock, so the test has to call in from the
 * event loop's own thread. Only heads are parsed: bytes after a blank line count as the start of
 * the next request.
 */
#include <support/http_test_server.hpp>

#include <support/event_loop.hpp>

#include <QCoreApplication>
#include <QTimer>

#include <stdexcept>

#include <sys/socket.h>

namespace vdr::test {

// Shared by the socket's lambdas and the server's lists, so it can outlive its socket; the
// QPointer then reads null, which process() and answer() test for.
struct HttpTestServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool busy = false;  // a reply is held or still being written
    // Set before a reply or a deliberate close begins, so that the disconnected handler counts
    // only clients that left while still waiting.
    bool answered = false;
    int port = 0;
};

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 304:
            return "Not Modified";
        case 404:
            return "Not Found";
        case 418:
            return "I'm a teapot";
        case 429:
            return "Too Many Requests";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Closes with a reset (RST) rather than a FIN: a zero linger makes the close abortive.
void resetConnection(QTcpSocket& socket) {
    // abort() discards what Qt still buffers, so bytes already written go to the kernel first.
    socket.flush();
    const linger option{1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    socket.abort();
}

}  // namespace

// The lookup is exact and names are stored in lower case, so ask for "range", not "Range". A
// missing header and an empty one both give an empty string; has() tells them apart.
std::string HttpTestServer::Request::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

HttpTestServer::HttpTestServer(int ports) {
    handler_ = [](const Request& request) {
        Reply reply;
        reply.body = request.target;
        return reply;
    };
    for (int i = 0; i < ports; ++i) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("test server cannot listen");
        QTcpServer* raw = server.get();
        QObject::connect(raw, &QTcpServer::newConnection, [this, raw] { accept(*raw); });
        servers_.push_back(std::move(server));
    }
}

HttpTestServer::~HttpTestServer() {
    for (auto& connection : connections_) {
        if (connection->socket) {
            // Without this, abort() would emit disconnected, whose handler erases from
            // connections_ while this loop walks it.
            connection->socket->disconnect();
            connection->socket->abort();
            // Deleted at once, because timers with this socket as their context hold lambdas that
            // capture the server.
            delete connection->socket.data();
        }
    }
}

std::string HttpTestServer::url(const std::string& target, int portIndex) const {
    return "http://127.0.0.1:" + std::to_string(port(portIndex)) + target;
}

int HttpTestServer::port(int portIndex) const {
    return servers_.at(std::size_t(portIndex))->serverPort();
}

HttpTestServer::Reply HttpTestServer::status(int code, std::string body) {
    Reply reply;
    reply.status = code;
    reply.body = std::move(body);
    return reply;
}

void HttpTestServer::accept(QTcpServer& server) {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connection->port = server.serverPort();
        connections_.push_back(connection);
        QObject::connect(socket, &QTcpSocket::readyRead, [this, connection] { process(connection); });
        QObject::connect(socket, &QTcpSocket::disconnected, [this, connection] {
            // A held request whose client closes has busy set and answered unset, so it counts; a
            // reply cut off halfway does not.
            if (connection->busy && !connection->answered)
                ++abandoned_;
            std::erase(heldQueue_, connection);
            // Gone with its socket: a long run opens thousands.
            std::erase(connections_, connection);
            // An empty buffer also ends a process() loop still on the stack when a reset reply
            // closes the socket under it.
            connection->buffer.clear();
            connection->busy = false;
            if (connection->socket)
                connection->socket->deleteLater();
        });
    }
}

void HttpTestServer::process(const std::shared_ptr<Connection>& connection) {
    if (!connection->socket)
        return;
    // Read even while busy: requests sent early wait in the buffer until the current reply ends
    // and process() runs again.
    connection->buffer += connection->socket->readAll();
    while (!connection->busy) {
        const auto end = connection->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = connection->buffer.left(end);
        // The four bytes are the blank line's terminator: for "GET /a HTTP/1.1" without headers,
        // end is 15 and 19 bytes go.
        connection->buffer.remove(0, end + 4);

        Request request;
        request.port = connection->port;
        request.peerPort = connection->socket->peerPort();
        request.at = std::chrono::steady_clock::now();
        const auto lines = head.split('\n');
        const auto requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0).toStdString();
        request.target = requestLine.value(1).toStdString();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Only the first colon splits, so a Host value keeps its port; lines with no colon or
            // no name are skipped, and a repeated header keeps its last value.
            const auto colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request.headers[line.left(colon).trimmed().toLower().toStdString()] =
                line.mid(colon + 1).trimmed().toStdString();
        }
        // Logged before the handler runs, so the handler already finds this request in requests().
        requests_.push_back(request);

        const Reply reply = handler_(request);
        connection->busy = true;
        connection->answered = false;
        if (reply.hold) {
            // The rest of the handler's reply is dropped here; what goes out is the reply given to
            // releaseOne().
            heldQueue_.push_back(connection);
            return;
        }
        answer(connection, reply);
    }
}

std::size_t HttpTestServer::held() const {
    return heldQueue_.size();
}

bool HttpTestServer::releaseOne(const Reply& reply) {
    if (heldQueue_.empty())
        return false;
    auto connection = heldQueue_.front();
    // Taken off the queue before answering, since a reply that closes the socket can change the
    // queue from the disconnected handler.
    heldQueue_.erase(heldQueue_.begin());
    answer(connection, reply);
    return true;
}

void HttpTestServer::releaseAll(const Reply& reply) {
    while (releaseOne(reply)) {
    }
}

void HttpTestServer::answer(const std::shared_ptr<Connection>& connection, const Reply& reply) {
    QTcpSocket* socket = connection->socket;
    if (!socket)
        return;
    connection->answered = true;
    if (reply.drop) {
        // busy stays set while the socket closes, so requests still in the buffer are not served.
        if (reply.reset)
            resetConnection(*socket);
        else
            socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    const bool bodyless = reply.status == 204 || reply.status == 304;
    if (!bodyless)
        head += "Content-Length: " + QByteArray::number(qsizetype(reply.contentLength.value_or(reply.body.size()))) +
                "\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    }
    head += "\r\n";
    socket->write(head);
    const QByteArray body = bodyless ? QByteArray() : QByteArray::fromStdString(reply.body);

    if (reply.pieces <= 1 && reply.dropAfterPieces < 0) {
        socket->write(body);
        connection->busy = false;
        // Further requests may already wait on this keep-alive connection.
        QTimer::singleShot(0, socket, [this, connection] { process(connection); });
        return;
    }

    // A slow body: one piece per interval, driven by a timer owned by the socket.
    const int pieces = std::max(reply.pieces, 1);
    // Rounded up so that no byte is left over: 10 bytes in 4 pieces go as 3, 3, 3 and 1. A short
    // body may leave the last pieces empty.
    const qsizetype pieceSize = (body.size() + pieces - 1) / pieces;
    const int dropAfter = reply.dropAfterPieces;
    auto* timer = new QTimer(socket);
    timer->setInterval(reply.interval);
    // Shared because connect() copies the lambda: the direct call below takes index 0 and the
    // timer's copy goes on from 1.
    auto index = std::make_shared<int>(0);
    const bool reset = reply.reset;
    auto step = [this, connection, body, pieceSize, pieces, dropAfter, reset, index, timer] {
        QTcpSocket* s = connection->socket;
        if (!s)
            return;
        const int i = (*index)++;
        // Tested before the end of the body: with 3 pieces, a value of 3 closes after the whole
        // body, while 5 lets the reply finish normally.
        if (dropAfter >= 0 && i >= dropAfter) {
            timer->stop();
            if (reset)
                resetConnection(*s);
            else
                s->disconnectFromHost();
            return;
        }
        if (i >= pieces) {
            timer->stop();
            connection->busy = false;
            process(connection);
            return;
        }
        s->write(body.mid(i * pieceSize, pieceSize));
        s->flush();
    };
    QObject::connect(timer, &QTimer::timeout, socket, step);
    step();
    timer->start();
}

int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Read before close(), after which serverPort() would answer 0.
    const int port = server.serverPort();
    server.close();
    return port;
}

}  // namespace vdr::test
