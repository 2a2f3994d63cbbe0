#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vdr {

class TileServerOptions;

// Where the resource layer stores things and which tile server it talks to.
// Every file source keeps its own copy.
class StorageOptions {
public:
    StorageOptions();
    ~StorageOptions();
    StorageOptions(const StorageOptions&);
    StorageOptions(StorageOptions&&) noexcept;
    StorageOptions& operator=(const StorageOptions&);
    StorageOptions& operator=(StorageOptions&&) noexcept;

    static StorageOptions Default() { return {}; }
    StorageOptions clone() const;

    StorageOptions& withApiKey(std::string key);
    StorageOptions& withTileServerOptions(TileServerOptions options);
    StorageOptions& withCachePath(std::string path);
    StorageOptions& withAssetPath(std::string path);
    StorageOptions& withMaximumCacheSize(std::uint64_t size);

    const std::string& apiKey() const;
    TileServerOptions tileServerOptions() const;
    const std::string& cachePath() const;
    const std::string& assetPath() const;
    std::uint64_t maximumCacheSize() const;
    void* platformContext() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr
