#pragma once

#include <vdr/storage/offline_region.hpp>
#include <vdr/storage/region_download.hpp>
#include <vdr/storage/resource.hpp>
#include <vdr/storage/response.hpp>
#include <vdr/style/sources/tileset.hpp>
#include <vdr/util/covering_tile_walker.hpp>
#include <vdr/util/expected.hpp>
#include <vdr/util/source_type.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vdr {

class FileSource;
class OfflineDatabase;
class RequestHandle;

namespace util {
class RunLoop;
}  // namespace util

// Fetches everything one offline region needs and stores it linked to the
// region: found in the database when already there, else from the network.
// Lives on the database thread; every call and callback happens there.
class OfflineRegionDownload final : public RegionDownload {
public:
    OfflineRegionDownload(std::int64_t regionID, OfflineRegionDefinition definition, OfflineDatabase& db,
                          FileSource& network);
    // Cancels what is in flight; nothing further is stored or linked.
    ~OfflineRegionDownload() override;

    OfflineRegionDownload(const OfflineRegionDownload&) = delete;
    OfflineRegionDownload& operator=(const OfflineRegionDownload&) = delete;

    // An empty observer installs the do-nothing one.
    void setObserver(std::unique_ptr<RegionDownloadObserver> observer) override;
    void setState(OfflineRegionDownloadState state) override;

    // Active: the running figures. Inactive: an estimate from what is stored,
    // without any network use.
    Expected<OfflineRegionStatus> status() override;
    void linkFound() override;

private:
    using Handler = std::function<void(const Response&)>;

    void activate();
    void deactivate();
    void onStyle(const Response& response);
    void addTiledSource(const SourceUrlOrTileset& urlOrTileset, style::SourceType type, std::uint16_t tileSize);
    void onTileJSON(const std::string& url, style::SourceType type, std::uint16_t tileSize, const Response& response);
    void enqueue(Resource resource);
    void enqueueTiles(style::SourceType type, std::uint16_t tileSize, const Tileset& tileset);
    // The next tile of the walks, or nothing when they are done.
    std::optional<Resource> nextTile();
    bool nothingQueued() const { return remaining.empty() && tileWalks.empty(); }
    void advance();
    void fetch(Resource resource, Handler handler = {});
    void onNetworkAnswer(std::uint64_t entry, const Resource& resource, const Handler& handler, Response response);
    bool flushStored();
    void stopAtTileLimit();
    // Throws what the database or the tile cover throws.
    OfflineRegionStatus estimate();
    std::uint64_t estimateTiles(style::SourceType type, std::uint16_t tileSize, const Tileset& tileset) const;
    std::uint64_t tilesAt(std::int32_t z) const;
    // The zooms to walk; beyondAddressable, when given, tells whether the
    // region and the tile set asked for zooms past those tiles can be addressed in.
    std::optional<std::pair<std::int32_t, std::int32_t>> zoomRange(style::SourceType type, std::uint16_t tileSize,
                                                                   const Tileset& tileset,
                                                                   bool* beyondAddressable = nullptr) const;
    void countCompleted(const Resource& resource, std::uint64_t size);

    const std::int64_t regionID;
    const OfflineRegionDefinition definition;
    OfflineDatabase& db;
    FileSource& network;
    util::RunLoop& loop;

    OfflineRegionStatus current;
    std::unique_ptr<RegionDownloadObserver> observer;
    // Database checks and network requests in flight; dropping one cancels it.
    std::map<std::uint64_t, std::unique_ptr<RequestHandle>> outstanding;
    std::uint64_t nextEntry = 0;
    // TileJSON whose answer is still awaited.
    std::set<std::string> requiredSourceURLs;
    // Tiled sources by TileJSON, kind and tile size, each queued once per activation.
    std::set<std::string> sourcesQueued;
    // Resources other than tiles; work comes off the front, before any tile.
    std::deque<Resource> remaining;
    // The tiles of one tile set, walked zoom by zoom as they are fetched: a large
    // region has more than memory holds, counted in advance all the same.
    struct TileWalk {
        std::string urlTemplate;
        Resource::TileScheme scheme = Resource::TileScheme::XYZ;
        std::int32_t zoom = 0;
        std::int32_t maxZoom = 0;
        std::optional<CoveringTileWalker> walker;
        // Counted for the zoom being walked, and walked so far.
        std::uint64_t counted = 0;
        std::uint64_t walked = 0;
        // The row being walked and its westmost column, counted across world copies.
        std::optional<std::uint32_t> row;
        std::int64_t rowStart = 0;
    };
    std::deque<TileWalk> tileWalks;
    // Found already stored; linked in batches.
    std::vector<Resource> toLink;
    // Network answers not stored yet.
    std::vector<std::pair<Resource, Response>> buffer;
};

// Makes the database file source download regions with this class. Done once
// at load by this library; calling it again changes nothing.
void registerOfflineRegionDownload();

}  // namespace vdr
