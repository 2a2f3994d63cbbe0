/*
 * Answers requests for local files by passing them to a worker on another thread. request() wraps
 * the callback in a FileSourceRequest and posts the resource together with that request's actor
 * handle. The worker checks the scheme, decodes the path and calls readLocalFile, which sends its
 * one answer back through the handle, with failures to find or read the file carried as an error
 * inside the Response.
 */
#include <vdr/storage/local_file_source.hpp>

#include <vdr/storage/file_source_request.hpp>
#include <vdr/storage/threaded_file_source_impl.hpp>
#include <vdr/storage/url.hpp>
#include <vdr/storage/worker_options.hpp>
#include <vdr/util/io.hpp>

#include <sys/stat.h>

#include <cerrno>

namespace vdr {

namespace {
constexpr std::string_view fileProtocol = "file://";
}  // namespace

void readLocalFile(const std::string& path, const ActorHandle<FileSourceRequest>& requester,
                   const std::optional<DataRange>& range) {
    Response response;
    struct stat info;
    const int result = ::stat(path.c_str(), &info);
    // errno means something only after stat returned -1, hence the paired tests. Other stat
    // failures fall through to the read, which ends as Other if it fails too.
    if ((result == -1 && errno == ENOENT) || (result == 0 && S_ISDIR(info.st_mode))) {
        response.error = std::make_unique<Response::Error>(Response::Error::Reason::NotFound);
    } else if (auto data = util::readFile(path, range)) {
        response.data = std::make_shared<const std::string>(std::move(*data));
    } else {
        response.error = std::make_unique<Response::Error>(Response::Error::Reason::Other, "Cannot read file " + path);
    }
    requester.invoke(&FileSourceRequest::setResponse, std::move(response));
}

// Lives on the "LocalFileSource" thread.
class LocalFileSourceWorker : public WorkerOptions {
public:
    using WorkerOptions::WorkerOptions;

    void request(const Resource& resource, const ActorHandle<FileSourceRequest>& requester) {
        if (!resource.url.starts_with(fileProtocol)) {
            requester.invoke(&FileSourceRequest::setResponse,
                             errorResponse(Response::Error::Reason::Other, "Invalid file URL"));
            return;
        }
        const auto path = util::percentDecode(std::string_view(resource.url).substr(fileProtocol.size()));
        readLocalFile(path, requester, resource.dataRange);
    }
};

LocalFileSource::LocalFileSource(const StorageOptions& options, const ClientOptions& clientOptions)
    : ThreadedFileSource("LocalFileSource", options, clientOptions) {}

LocalFileSource::~LocalFileSource() = default;

std::unique_ptr<RequestHandle> LocalFileSource::request(const Resource& resource, Callback callback) {
    auto request = std::make_unique<FileSourceRequest>(std::move(callback));
    // The worker gets a handle, not ownership: the request belongs to the caller, who cancels by
    // destroying it.
    worker().invoke(&LocalFileSourceWorker::request, resource, request->actor());
    return request;
}

bool LocalFileSource::canRequest(const Resource& resource) const {
    return resource.url.starts_with(fileProtocol);
}

template class ThreadedFileSource<LocalFileSourceWorker>;

}  // namespace vdr
