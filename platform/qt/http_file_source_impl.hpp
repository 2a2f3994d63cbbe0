#pragma once

#include <vdr/storage/http_file_source.hpp>

#include <QByteArray>
#include <QHash>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <map>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace vdr {

class HTTPFileRequest;

// The Qt side of the HTTP engine. Owned by HTTPFileSource on its thread; the
// access manager and every reply live on that thread too.
class HTTPFileSource::Impl : public QObject {
    Q_OBJECT

public:
    Impl(const StorageOptions& resourceOptions, const ClientOptions& clientOptions);
    ~Impl() override;

    void request(HTTPFileRequest* request);
    void cancel(HTTPFileRequest* request);

    StorageOptions resourceOptions;
    ClientOptions clientOptions;

public Q_SLOTS:
    void onReplyFinished();

private:
    // The request URL exactly as it goes out, and the byte range.
    using Key = std::pair<QByteArray, std::optional<DataRange>>;
    struct Entry {
        QPointer<QNetworkReply> reply;
        std::vector<HTTPFileRequest*> requests;
    };

    static Key keyOf(const HTTPFileRequest& request);

    std::map<Key, Entry> pending;
    QHash<QNetworkReply*, Key> replyKeys;
    QNetworkAccessManager* manager;  // a child of this object
};

}  // namespace vdr
