/*
 * Turns asset URLs into file reads confined to one directory. The caller's side wraps each
 * callback in a request object and posts it to the worker thread, which decodes the path, checks
 * it against the canonical root and hands it to the local file reader. Each refusal is answered
 * through the same request object, so the caller hears back either way.
 */
#include <vdr/storage/asset_file_source.hpp>

#include <vdr/storage/file_source_request.hpp>
#include <vdr/storage/local_file_source.hpp>
#include <vdr/storage/threaded_file_source_impl.hpp>
#include <vdr/storage/url.hpp>
#include <vdr/storage/worker_options.hpp>

#include <filesystem>

namespace vdr {

namespace {

constexpr std::string_view assetProtocol = "asset://";

// Asset URLs can come from a remote style: a path may only name a file whose
// canonical path lies under the canonical asset root.
bool isUnderRoot(const std::string& path, const std::filesystem::path& root) {
    if (root.empty() || path.find('\0') != std::string::npos)
        return false;
    // The error_code overload reports a missing file as an error instead of throwing, so a path
    // that does not exist counts as not under the root.
    std::error_code error;
    const auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return false;
    // With root /app/assets, /app/assets/a/b.png gives a/b.png and passes; /app/x.png gives
    // ../x.png and is refused, and the root itself gives "." and is refused too.
    const auto relative = canonical.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

// Lives on the "AssetFileSource" thread; the root is fixed when it is built.
class AssetFileSourceWorker : public WorkerOptions {
public:
    AssetFileSourceWorker(StorageOptions options, ClientOptions clientOptions)
        : WorkerOptions(options.clone(), std::move(clientOptions)), root(options.assetPath()) {
        std::error_code error;
        // If the root cannot be resolved it stays empty, and isUnderRoot then refuses every path.
        canonicalRoot = std::filesystem::canonical(root, error);
        if (error)
            canonicalRoot.clear();
    }

    void request(const Resource& resource, const ActorHandle<FileSourceRequest>& requester) {
        if (!resource.url.starts_with(assetProtocol)) {
            requester.invoke(&FileSourceRequest::setResponse,
                             errorResponse(Response::Error::Reason::Other, "Invalid asset URL"));
            return;
        }
        // Decoding comes before the check, so an encoded ".." is resolved like a plain one.
        const auto path = root + "/" + util::percentDecode(std::string_view(resource.url).substr(assetProtocol.size()));
        if (!isUnderRoot(path, canonicalRoot)) {
            requester.invoke(&FileSourceRequest::setResponse, errorResponse(Response::Error::Reason::NotFound));
            return;
        }
        readLocalFile(path, requester, resource.dataRange);
    }

private:
    const std::string root;
    std::filesystem::path canonicalRoot;
};

AssetFileSource::AssetFileSource(const StorageOptions& options, const ClientOptions& clientOptions)
    : ThreadedFileSource("AssetFileSource", options, clientOptions) {}

AssetFileSource::~AssetFileSource() = default;

std::unique_ptr<RequestHandle> AssetFileSource::request(const Resource& resource, Callback callback) {
    auto request = std::make_unique<FileSourceRequest>(std::move(callback));
    worker().invoke(&AssetFileSourceWorker::request, resource, request->actor());
    return request;
}

bool AssetFileSource::canRequest(const Resource& resource) const {
    return resource.url.starts_with(assetProtocol);
}

// Instantiated here because the header only declares the worker type.
template class ThreadedFileSource<AssetFileSourceWorker>;

}  // namespace vdr
