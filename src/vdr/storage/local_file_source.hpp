#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/storage/threaded_file_source.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vdr {

class FileSourceRequest;
class LocalFileSourceWorker;

// Serves "file://" URLs, read-only, on its own thread "LocalFileSource".
class LocalFileSource final : public ThreadedFileSource<LocalFileSourceWorker> {
public:
    LocalFileSource(const StorageOptions& options, const ClientOptions& clientOptions);
    ~LocalFileSource() override;

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    bool canRequest(const Resource& resource) const override;
};

// Reads a file (or the byte range of it) and answers the requester: data,
// NotFound (empty message) for a missing path or a directory, or Other
// "Cannot read file " + path.
void readLocalFile(const std::string& path, const ActorHandle<FileSourceRequest>& requester,
                   const std::optional<DataRange>& range);

}  // namespace vdr
