/*
 * Keeps one process-wide maker of region downloads, guarded by a mutex and empty until registered,
 * and calls it on request.
 */
#include <vdr/storage/region_download.hpp>

#include <mutex>
#include <utility>

namespace vdr {

namespace {

std::mutex& makerMutex() {
    static std::mutex mutex;
    return mutex;
}

RegionDownloadMaker& maker() {
    static RegionDownloadMaker instance;
    return instance;
}

}  // namespace

void setRegionDownloadMaker(RegionDownloadMaker newMaker) {
    std::lock_guard lock(makerMutex());
    maker() = std::move(newMaker);
}

std::unique_ptr<RegionDownload> makeRegionDownload(std::int64_t regionID, OfflineRegionDefinition definition,
                                                   OfflineDatabase& db, FileSource& network) {
    RegionDownloadMaker current;
    {
        // Copies the maker under the lock and calls it after release, so a maker may itself
        // register another without deadlock.
        std::lock_guard lock(makerMutex());
        current = maker();
    }
    if (!current)
        return nullptr;
    return current(regionID, std::move(definition), db, network);
}

}  // namespace vdr
