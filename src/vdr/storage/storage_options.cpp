/*
 * Keeps the storage settings behind a pointer to a private struct, so that copies are independent
 * and setters can be chained. A moved-from object has no struct left and may only be assigned to
 * or destroyed.
 */
#include <vdr/storage/storage_options.hpp>
#include <vdr/storage/tile_server_options.hpp>

namespace vdr {

class StorageOptions::Impl {
public:
    std::string apiKey;
    TileServerOptions tileServerOptions;
    // SQLite takes this name as a database held in memory, not as a file.
    std::string cachePath = ":memory:";
    std::string assetPath = ".";
    // In bytes: 50 * 1024 * 1024 is 52,428,800.
    std::uint64_t maximumCacheSize = 50 * 1024 * 1024;
    void* platformContext = nullptr;
};

StorageOptions::StorageOptions() : impl(std::make_unique<Impl>()) {}
StorageOptions::~StorageOptions() = default;
StorageOptions::StorageOptions(StorageOptions&&) noexcept = default;
// Copies the struct itself, so later setters on one object do not show in the other; the platform
// context is copied as a bare pointer.
StorageOptions::StorageOptions(const StorageOptions& other) : impl(std::make_unique<Impl>(*other.impl)) {}
StorageOptions& StorageOptions::operator=(StorageOptions&&) noexcept = default;

StorageOptions& StorageOptions::operator=(const StorageOptions& other) {
    if (this != &other)
        impl = std::make_unique<Impl>(*other.impl);
    return *this;
}

StorageOptions StorageOptions::clone() const {
    return StorageOptions(*this);
}

StorageOptions& StorageOptions::withApiKey(std::string key) {
    impl->apiKey = std::move(key);
    return *this;
}
StorageOptions& StorageOptions::withTileServerOptions(TileServerOptions options) {
    impl->tileServerOptions = std::move(options);
    return *this;
}
StorageOptions& StorageOptions::withCachePath(std::string path) {
    impl->cachePath = std::move(path);
    return *this;
}
StorageOptions& StorageOptions::withAssetPath(std::string path) {
    impl->assetPath = std::move(path);
    return *this;
}
StorageOptions& StorageOptions::withMaximumCacheSize(std::uint64_t size) {
    impl->maximumCacheSize = size;
    return *this;
}

// The reference lasts until the key is set again or this object is assigned to, moved from or
// destroyed.
const std::string& StorageOptions::apiKey() const {
    return impl->apiKey;
}
TileServerOptions StorageOptions::tileServerOptions() const {
    return impl->tileServerOptions;
}
const std::string& StorageOptions::cachePath() const {
    return impl->cachePath;
}
const std::string& StorageOptions::assetPath() const {
    return impl->assetPath;
}
std::uint64_t StorageOptions::maximumCacheSize() const {
    return impl->maximumCacheSize;
}
void* StorageOptions::platformContext() const {
    return impl->platformContext;
}

}  // namespace vdr
