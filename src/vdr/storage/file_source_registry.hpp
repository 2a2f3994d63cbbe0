#pragma once

#include <vdr/storage/file_source.hpp>

#include <functional>
#include <memory>

namespace vdr {

using FileSourceFactory = std::function<std::unique_ptr<FileSource>(const StorageOptions&, const ClientOptions&)>;

// Process-wide factories of file sources, and the live sources they made,
// shared by type and by the sharing key of their options (held weakly, so a
// source lives as long as someone holds it). Callable from any thread;
// factories run under the registry's recursive mutex and may re-enter it.
class FileSourceRegistry {
public:
    FileSourceRegistry();
    virtual ~FileSourceRegistry();
    FileSourceRegistry(const FileSourceRegistry&) = delete;
    FileSourceRegistry& operator=(const FileSourceRegistry&) = delete;

    // Made on first use with the default factories.
    static FileSourceRegistry& get();

    // Null when no factory is registered for the type (or it made nothing).
    std::shared_ptr<FileSource> getFileSource(FileSourceType type, const StorageOptions& options,
                                              const ClientOptions& clientOptions);

    virtual void registerFileSourceFactory(FileSourceType type, FileSourceFactory factory);
    // Live sources of the type stay shared.
    virtual FileSourceFactory unRegisterFileSourceFactory(FileSourceType type);

    // "base URL|API key|cache path|platform context"
    static std::string sharingKey(const StorageOptions& options);

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr
