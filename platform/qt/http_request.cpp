#include <platform/qt/http_request.hpp>

#include <platform/qt/http_file_source_impl.hpp>

#include <vdr/storage/http_content_coding.hpp>
#include <vdr/storage/http_header.hpp>
#include <vdr/storage/http_timeout.hpp>
#include <vdr/util/string.hpp>

#include <QNetworkReply>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace vdr {

namespace {

// Built once per process, from the client options of the first request.
const QByteArray& userAgent(const ClientOptions& clientOptions) {
    static const QByteArray agent = QByteArray::fromStdString(http::buildUserAgent(clientOptions));
    return agent;
}

std::shared_ptr<const std::string> toData(const QByteArray& bytes) {
    return std::make_shared<const std::string>(bytes.constData(), std::size_t(bytes.size()));
}

std::string statusMessage(int status) {
    return "HTTP status code " + util::toString(std::int32_t(status));
}

// Bytes short of the stated length: Qt now and then reports a connection closed in the middle of
// the body as a finished reply without error. The body is read as sent (the engine decodes it),
// so the length counts the same bytes.
bool endedEarly(const QNetworkReply& reply, const QByteArray& body) {
    bool number = false;
    const qlonglong length = reply.rawHeader("Content-Length").trimmed().toLongLong(&number);
    return number && body.size() < length;
}

}  // namespace

HTTPFileRequest::HTTPFileRequest(HTTPFileSource::Impl& engine, const Resource& resource, FileSource::Callback callback)
    : engine_(engine), resource_(resource), callback_(std::move(callback)) {
    engine_.request(this);
}

HTTPFileRequest::~HTTPFileRequest() {
    if (!handled_)
        engine_.cancel(this);
}

QUrl HTTPFileRequest::url() const {
    // Taken as encoded: decoding first would turn an escaped "%23", "%3F" or
    // "%26" into a separator and change what is asked for.
    return QUrl::fromEncoded(QByteArray::fromStdString(resource_.url), QUrl::TolerantMode);
}

QNetworkRequest HTTPFileRequest::buildNetworkRequest(const ClientOptions& clientOptions) const {
    QNetworkRequest request(url());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(int(std::chrono::milliseconds(http::stalledTransferTimeout).count()));
    request.setRawHeader("User-Agent", userAgent(clientOptions));
    // Named here, Qt leaves the body coded and the engine checks that it is whole.
    request.setRawHeader("Accept-Encoding", http::acceptedContentCodings);
    if (resource_.dataRange) {
        const std::string range =
            "bytes=" + util::toString(resource_.dataRange->first) + "-" + util::toString(resource_.dataRange->second);
        request.setRawHeader("Range", QByteArray::fromStdString(range));
    }
    if (resource_.priorEtag) {
        request.setRawHeader("If-None-Match", QByteArray::fromStdString(*resource_.priorEtag));
    } else if (resource_.priorModified) {
        request.setRawHeader("If-Modified-Since",
                             QByteArray::fromStdString(util::formatHttpDate(*resource_.priorModified)));
    }
    return request;
}

void HTTPFileRequest::takeBody(const QNetworkReply& reply, const QByteArray& body, int status,
                               Response& response) const {
    using Reason = Response::Error::Reason;
    std::string_view content(body.constData(), std::size_t(body.size()));
    http::DecodedBody decoded;
    const QByteArray coding = reply.rawHeader("Content-Encoding");
    if (!coding.trimmed().isEmpty()) {
        // A coded body that is cut, runs on, or inflates like a bomb is not the resource.
        decoded = http::decodeContent(coding.toStdString(), content);
        if (!decoded.data) {
            response.error = std::make_unique<Response::Error>(Reason::Connection, decoded.error);
            return;
        }
        content = *decoded.data;
    }
    if (status == 200 && resource_.dataRange) {
        // The server ignored Range and sent the whole file: cut out what was asked for.
        const auto [first, last] = *resource_.dataRange;
        if (first > last || first >= content.size()) {
            response.error = std::make_unique<Response::Error>(
                Reason::Other, "HTTP status code 200 does not hold the requested byte range");
        } else {
            const auto end = std::min<std::uint64_t>(last, content.size() - 1);
            response.data = std::make_shared<const std::string>(content.substr(first, end - first + 1));
        }
        return;
    }
    if (decoded.data)
        response.data = std::make_shared<const std::string>(std::move(*decoded.data));
    else
        response.data = toData(body);
}

void HTTPFileRequest::onReply(QNetworkReply& reply, const QByteArray& body) {
    handled_ = true;
    // The callback may destroy this request.
    const auto callback = callback_;

    Response response;
    const int error = int(reply.error());
    if (error >= 1 && error <= 99) {
        response.error =
            std::make_unique<Response::Error>(Response::Error::Reason::Connection, reply.errorString().toStdString());
        callback(response);
        return;
    }

    std::optional<std::string> retryAfter;
    std::optional<std::string> rateLimitReset;
    for (const auto& [rawName, rawValue] : reply.rawHeaderPairs()) {
        const QByteArray name = rawName.toLower();
        const std::string value = rawValue.toStdString();
        if (name == "last-modified") {
            response.modified = util::parseHttpDate(value);
        } else if (name == "etag") {
            response.etag = value;
        } else if (name == "cache-control") {
            const auto cacheControl = http::parseCacheControl(value);
            response.expires = cacheControl.toTimePoint();
            response.mustRevalidate = cacheControl.mustRevalidate;
        } else if (name == "expires") {
            response.expires = util::parseHttpDate(value);
        } else if (name == "retry-after") {
            retryAfter = value;
        } else if (name == "x-rate-limit-reset") {
            rateLimitReset = value;
        }
    }

    if (reply.url().scheme() == QLatin1String("data")) {
        response.data = toData(body);
        callback(response);
        return;
    }

    using Reason = Response::Error::Reason;
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if ((status == 200 || status == 206) && error != QNetworkReply::NoError) {
        // The server said yes but the body could not be taken in: what was
        // read is not the resource.
        response.error = std::make_unique<Response::Error>(Reason::Connection, reply.errorString().toStdString());
    } else if ((status == 200 || status == 206) && endedEarly(reply, body)) {
        // A cut body is not the resource: neither drawn nor stored, and asked for again.
        response.error = std::make_unique<Response::Error>(
            Reason::Connection, "The connection closed after " + util::toString(std::int64_t(body.size())) +
                                    " bytes of " + reply.rawHeader("Content-Length").trimmed().toStdString());
    } else if (status == 200 || status == 206) {
        takeBody(reply, body, status, response);
    } else if (status == 204) {
        response.noContent = true;
    } else if (status == 304) {
        response.notModified = true;
    } else if (status == 404) {
        if (resource_.kind == Resource::Kind::Tile) {
            response.noContent = true;
        } else {
            response.error = std::make_unique<Response::Error>(Reason::NotFound, statusMessage(status));
        }
    } else if (status == 429) {
        response.error = std::make_unique<Response::Error>(Reason::RateLimit, statusMessage(status),
                                                           http::parseRetryHeaders(retryAfter, rateLimitReset));
    } else if (status >= 500 && status < 600) {
        response.error = std::make_unique<Response::Error>(Reason::Server, statusMessage(status));
    } else {
        response.error = std::make_unique<Response::Error>(Reason::Other, statusMessage(status));
    }
    callback(response);
}

}  // namespace vdr
