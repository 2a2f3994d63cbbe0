/*
 * Hands out file sources by type and lets callers with matching options share one instance. Only
 * weak references are kept, so a source lives as long as its users hold it, and a later call
 * builds a new one through the registered factory. One mutex covers the list of sources and the
 * factories.
 */
#include <vdr/storage/file_source_registry.hpp>

#include <vdr/storage/asset_file_source.hpp>
#include <vdr/storage/database_file_source.hpp>
#include <vdr/storage/local_file_source.hpp>
#include <vdr/storage/mbtiles_file_source.hpp>
#include <vdr/storage/online_file_source.hpp>
#include <vdr/storage/pmtiles_file_source.hpp>
#include <vdr/storage/resource_loader.hpp>
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/util/string.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace vdr {

class FileSourceRegistry::Impl {
public:
    struct Entry {
        FileSourceType type;
        std::string key;
        std::weak_ptr<FileSource> source;
    };

    // Recursive because a factory runs under the lock and may call back: building a
    // DatabaseFileSource asks for the Network source on the same thread.
    std::recursive_mutex mutex;
    std::vector<Entry> entries;
    std::map<FileSourceType, FileSourceFactory> factories;
};

FileSourceRegistry::FileSourceRegistry() : impl(std::make_unique<Impl>()) {}
FileSourceRegistry::~FileSourceRegistry() = default;

namespace {

template <typename Source>
FileSourceFactory factoryOf() {
    return [](const StorageOptions& options, const ClientOptions& clientOptions) -> std::unique_ptr<FileSource> {
        return std::make_unique<Source>(options, clientOptions);
    };
}

// Every source this build has.
class DefaultFileSourceRegistry final : public FileSourceRegistry {
public:
    // Only registers factories; a source is built when getFileSource first asks for it.
    DefaultFileSourceRegistry() {
        registerFileSourceFactory(FileSourceType::ResourceLoader, factoryOf<ResourceLoader>());
        registerFileSourceFactory(FileSourceType::Asset, factoryOf<AssetFileSource>());
        registerFileSourceFactory(FileSourceType::FileSystem, factoryOf<LocalFileSource>());
        registerFileSourceFactory(FileSourceType::Pmtiles, factoryOf<PMTilesFileSource>());
        registerFileSourceFactory(FileSourceType::Mbtiles, factoryOf<MBTilesFileSource>());
        registerFileSourceFactory(FileSourceType::Network, factoryOf<OnlineFileSource>());
        registerFileSourceFactory(FileSourceType::Database, factoryOf<DatabaseFileSource>());
    }
};

}  // namespace

FileSourceRegistry& FileSourceRegistry::get() {
    static DefaultFileSourceRegistry registry;
    return registry;
}

// Gives, for example, base|key|cache.db|0 for a null platform context. Callers that differ only in
// other options, or in client options, share the source built for the first of them.
std::string FileSourceRegistry::sharingKey(const StorageOptions& options) {
    return options.tileServerOptions().baseURL() + "|" + options.apiKey() + "|" + options.cachePath() + "|" +
           util::toString(std::uint64_t(reinterpret_cast<std::uintptr_t>(options.platformContext())));
}

std::shared_ptr<FileSource> FileSourceRegistry::getFileSource(FileSourceType type, const StorageOptions& options,
                                                              const ClientOptions& clientOptions) {
    std::lock_guard lock(impl->mutex);
    auto& entries = impl->entries;
    // Swept on each lookup, so the list does not grow with sources that are gone.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return e.source.expired(); }),
                  entries.end());

    const auto key = sharingKey(options);
    for (const auto& entry : entries) {
        if (entry.type == type && entry.key == key) {
            // The last owner may let go on another thread after the sweep, so lock can still fail;
            // a new source is then built below.
            if (auto source = entry.source.lock())
                return source;
        }
    }

    const auto factory = impl->factories.find(type);
    if (factory == impl->factories.end() || !factory->second)
        return nullptr;
    // Copy: the factory may re-enter the registry and replace itself.
    const auto make = factory->second;
    std::shared_ptr<FileSource> source = make(options, clientOptions);
    // A null result is returned but not recorded, so the next call tries the factory again.
    if (source)
        entries.push_back({type, key, source});
    return source;
}

// Replaces an earlier factory for the type; sources already built stay in the list and are still
// shared.
void FileSourceRegistry::registerFileSourceFactory(FileSourceType type, FileSourceFactory factory) {
    std::lock_guard lock(impl->mutex);
    impl->factories[type] = std::move(factory);
}

// Gives the removed factory back so that the caller can restore it; the result is empty if there
// was none.
FileSourceFactory FileSourceRegistry::unRegisterFileSourceFactory(FileSourceType type) {
    std::lock_guard lock(impl->mutex);
    FileSourceFactory result;
    if (auto it = impl->factories.find(type); it != impl->factories.end()) {
        result = std::move(it->second);
        impl->factories.erase(it);
    }
    return result;
}

}  // namespace vdr
