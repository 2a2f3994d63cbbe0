#include <platform/qt/http_file_source_impl.hpp>
#include <platform/qt/http_request.hpp>

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSysInfo>

#include <algorithm>

namespace vdr {

namespace http {

std::string buildUserAgent(const ClientOptions& clientOptions) {
    // The engine version is not stamped into builds yet; the Qt version is ours.
    const QString engineVersion = QStringLiteral("00000000");
    const QString qtVersion = QStringLiteral(QT_VERSION_STR);
    QString agent;
    if (!clientOptions.name().empty()) {
        agent = QStringLiteral("%1/%2 (%3) VeldraGL/%4 (Qt %5)")
                    .arg(QString::fromStdString(clientOptions.name()), QString::fromStdString(clientOptions.version()),
                         QSysInfo::prettyProductName(), engineVersion, qtVersion);
    } else {
        agent = QStringLiteral("VeldraGL/%1 (Qt %2)").arg(engineVersion, qtVersion);
    }
    return agent.toLatin1().toStdString();
}

}  // namespace http

HTTPFileSource::Impl::Impl(const StorageOptions& resourceOptions_, const ClientOptions& clientOptions_)
    : resourceOptions(resourceOptions_.clone()),
      clientOptions(clientOptions_.clone()),
      manager(new QNetworkAccessManager(this)) {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

HTTPFileSource::Impl::~Impl() = default;

HTTPFileSource::Impl::Key HTTPFileSource::Impl::keyOf(const HTTPFileRequest& request) {
    return {request.url().toEncoded(), request.resource().dataRange};
}

void HTTPFileSource::Impl::request(HTTPFileRequest* request) {
    const Key key = keyOf(*request);
    Entry& entry = pending[key];
    entry.requests.push_back(request);
    if (entry.requests.size() != 1)
        return;

    QNetworkReply* reply = manager->get(request->buildNetworkRequest(clientOptions));
    entry.reply = reply;
    replyKeys.insert(reply, key);
    connect(reply, &QNetworkReply::finished, this, &Impl::onReplyFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &Impl::onReplyFinished);
}

void HTTPFileSource::Impl::cancel(HTTPFileRequest* request) {
    const auto found = pending.find(keyOf(*request));
    if (found == pending.end())
        return;
    auto& requests = found->second.requests;
    requests.erase(std::remove(requests.begin(), requests.end(), request), requests.end());
    if (!requests.empty())
        return;

    QPointer<QNetworkReply> reply = found->second.reply;
    pending.erase(found);
    // A reply no longer keyed is handing out its answer (an error comes before
    // Qt finishes the reply): it ends by itself, and aborting it now upsets Qt.
    if (reply && replyKeys.remove(reply.data()) != 0) {
        // Aborting emits the reply's signals at once; they find no entry.
        if (!reply->isFinished())
            reply->abort();
    }
}

void HTTPFileSource::Impl::onReplyFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    const auto key = replyKeys.find(reply);
    if (key == replyKeys.end()) {
        reply->deleteLater();
        return;
    }
    const Key entryKey = key.value();
    replyKeys.erase(key);

    // A reply given up on (a stalled transfer) is closed and has nothing to read.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    // One at a time from the front: a callback may cancel requests still
    // waiting here, or start new ones.
    while (true) {
        const auto found = pending.find(entryKey);
        if (found == pending.end() || found->second.reply != reply)
            break;
        auto& requests = found->second.requests;
        if (requests.empty()) {
            pending.erase(found);
            break;
        }
        HTTPFileRequest* request = requests.front();
        requests.erase(requests.begin());
        request->onReply(*reply, body);
    }
    reply->deleteLater();
}

HTTPFileSource::HTTPFileSource(const StorageOptions& resourceOptions, const ClientOptions& clientOptions)
    : impl(std::make_unique<Impl>(resourceOptions, clientOptions)) {}

HTTPFileSource::~HTTPFileSource() = default;

std::unique_ptr<RequestHandle> HTTPFileSource::request(const Resource& resource, Callback callback) {
    return std::make_unique<HTTPFileRequest>(*impl, resource, std::move(callback));
}

bool HTTPFileSource::canRequest(const Resource& resource) const {
    return resource.hasLoadingMethod(Resource::LoadingMethod::NetworkOnly);
}

void HTTPFileSource::setResourceOptions(StorageOptions options) {
    impl->resourceOptions = std::move(options);
}

StorageOptions HTTPFileSource::getResourceOptions() {
    return impl->resourceOptions.clone();
}

void HTTPFileSource::setClientOptions(ClientOptions options) {
    impl->clientOptions = std::move(options);
}

ClientOptions HTTPFileSource::getClientOptions() {
    return impl->clientOptions.clone();
}

}  // namespace vdr
