#pragma once

#include <vdr/storage/offline_region.hpp>
#include <vdr/storage/response.hpp>
#include <vdr/util/expected.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace vdr {

class FileSource;
class OfflineDatabase;

// Told of a download's progress, on the database thread. Every operation of
// the base does nothing.
class RegionDownloadObserver {
public:
    virtual ~RegionDownloadObserver() = default;
    virtual void onStatus(OfflineRegionStatus) {}
    virtual void onResponseError(Response::Error) {}
    virtual void onTileLimitExceeded(std::uint64_t) {}
};

// The download of one offline region as the database file source drives it.
// Lives on the database thread; every call and callback happens there.
class RegionDownload {
public:
    virtual ~RegionDownload() = default;
    // An empty observer installs the do-nothing one.
    virtual void setObserver(std::unique_ptr<RegionDownloadObserver> observer) = 0;
    virtual void setState(OfflineRegionDownloadState state) = 0;
    // Active: the running figures. Inactive: an estimate from what is stored.
    virtual Expected<OfflineRegionStatus> status() = 0;
    // Links to the region what it found already stored and counted as done,
    // before anything may delete the ambient rows that those still are.
    virtual void linkFound() {}
};

// Downloading reads styles and TileJSON, which this library cannot parse: the
// library that can registers its maker at start-up.
using RegionDownloadMaker = std::function<std::unique_ptr<RegionDownload>(
    std::int64_t regionID, OfflineRegionDefinition definition, OfflineDatabase& db, FileSource& network)>;

// Any thread; replaces the maker registered before.
void setRegionDownloadMaker(RegionDownloadMaker maker);
// None until a maker is registered.
std::unique_ptr<RegionDownload> makeRegionDownload(std::int64_t regionID, OfflineRegionDefinition definition,
                                                   OfflineDatabase& db, FileSource& network);

}  // namespace vdr
