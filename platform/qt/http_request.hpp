#pragma once

#include <vdr/storage/file_source.hpp>
#include <vdr/storage/http_file_source.hpp>

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

class QNetworkReply;

namespace vdr {

// One caller's request to the HTTP engine. Lives on the engine's thread;
// destroying it before it is answered cancels it.
class HTTPFileRequest final : public RequestHandle {
public:
    HTTPFileRequest(HTTPFileSource::Impl& engine, const Resource& resource, FileSource::Callback callback);
    ~HTTPFileRequest() override;

    QUrl url() const;
    const Resource& resource() const { return resource_; }
    QNetworkRequest buildNetworkRequest(const ClientOptions& clientOptions) const;
    void onReply(QNetworkReply& reply, const QByteArray& body);

private:
    // The data of a successful answer, or the error that it is not whole.
    void takeBody(const QNetworkReply& reply, const QByteArray& body, int status, Response& response) const;

    HTTPFileSource::Impl& engine_;
    Resource resource_;
    FileSource::Callback callback_;
    bool handled_ = false;
};

}  // namespace vdr
