/*
 * Downloads what a map region needs for offline use and keeps count of what is required and
 * completed. Activation fetches the style, whose answer queues sources, images, glyphs and sprites
 * and sets up walks that yield tiles one at a time. advance() is the pump: it fills the free
 * request slots and, once nothing is queued, flushes, links and goes inactive. A fetch looks in
 * the database first and asks the network only for what isn't stored; network answers wait in a
 * buffer and are written in batches. An inactive download works its status out from stored data
 * instead.
 */
#include <vdr/offline/offline_region_download.hpp>

#include <vdr/storage/cancellable_task_handle.hpp>
#include <vdr/storage/file_source.hpp>
#include <vdr/storage/http_timeout.hpp>
#include <vdr/storage/offline_database.hpp>
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/storage/url_normalization.hpp>
#include <vdr/style/conversion/tileset.hpp>
#include <vdr/style/parser.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/style/sources/tile_source.hpp>
#include <vdr/util/covering_tile_walker.hpp>
#include <vdr/util/i18n.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/run_loop.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/tile_cover.hpp>
#include <vdr/util/work_task.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vdr {

namespace {

// Network answers are stored in transactions of this many.
constexpr std::size_t kStoreBatchSize = 64;
// Resources found already stored are linked once this many wait.
constexpr std::size_t kLinkBatchSize = 200;
// Holds when the network source has no unsigned 64-bit value for its request limit.
constexpr std::uint64_t kDefaultMaximumConcurrentRequests = 20;
// Vector tiles are cut for 512-pixel tiles whatever the source says.
constexpr std::uint16_t kVectorTileSize = 512;

// The constructor takes its loop from here, and fetch() pushes its lookups there. With no
// scheduler on the thread, or one of another kind, the cast gives null and this throws.
util::RunLoop& currentRunLoop() {
    auto* loop = dynamic_cast<util::RunLoop*>(Scheduler::current());
    if (!loop)
        throw std::logic_error("offline region downloads need a run loop on their thread");
    return *loop;
}

// Works on its own copy, so a caller that passes an lvalue keeps its priority unchanged.
Resource lowPriority(Resource resource) {
    resource.priority = Resource::Priority::Low;
    return resource;
}

// The first code points of the glyph ranges a region needs, 256 glyphs each.
std::vector<std::uint32_t> glyphRangeStarts(bool includeIdeographs) {
    std::vector<std::uint32_t> starts;
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Only the first code point of a range is tested, so a range is kept or left out whole.
        // The last one starts at 256 * 255 = 65280, which still fits the 16-bit cast.
        const std::uint32_t first = 256 * i;
        if (!includeIdeographs && util::isCjkOrHangulChar(char16_t(first)))
            continue;
        starts.push_back(first);
    }
    return starts;
}

// Reads a field that both kinds of region have, given a member pointer for each. The result refers
// into the definition and is valid only as long as that is.
template <typename T>
const T& common(const OfflineRegionDefinition& definition, T PyramidRegionDefinition::*pyramid,
                T GeometryRegionDefinition::*geometry) {
    if (definition.is<PyramidRegionDefinition>())
        return definition.get<PyramidRegionDefinition>().*pyramid;
    return definition.get<GeometryRegionDefinition>().*geometry;
}

// What the download reads of a tiled source: its tiles and the size it is cut for.
struct TiledSource {
    // Not owned: it refers to the source's own value, so it must be used while the parser holding
    // that source is alive.
    const SourceUrlOrTileset* urlOrTileset = nullptr;
    style::SourceType type = style::SourceType::Vector;
    std::uint16_t tileSize = kVectorTileSize;
};

std::optional<TiledSource> tiledSource(const style::Source& source) {
    const auto type = source.getType();
    if (type != style::SourceType::Vector && type != style::SourceType::Raster &&
        type != style::SourceType::RasterDEM) {
        return std::nullopt;
    }
    // A static_cast checks nothing at run time; the type test above is what makes it valid.
    const auto& tiled = static_cast<const style::TileSource&>(source);
    return TiledSource{&tiled.getURLOrTileset(), type,
                       type == style::SourceType::Vector ? kVectorTileSize : tiled.getTileSize()};
}

// The URL of a GeoJSON source's data; inline data needs nothing fetched.
std::optional<std::string> geoJSONURL(const style::Source& source) {
    if (source.getType() != style::SourceType::GeoJSON)
        return std::nullopt;
    return static_cast<const style::GeoJSONSource&>(source).getURL();
}

// One TileJSON read for one kind and size of tile gives one set of tiles.
std::string sourceKey(const std::string& url, style::SourceType type, std::uint16_t tileSize) {
    // The numbers come first and hold no spaces, so no URL can make two different keys look alike.
    // One URL used with tile sizes 256 and 512 gives two keys, as the tiles to cover differ.
    return util::toString(int(type)) + " " + util::toString(tileSize) + " " + url;
}

std::optional<std::string> imageURL(const style::Source& source) {
    if (source.getType() != style::SourceType::Image)
        return std::nullopt;
    // An empty URL counts as none, so neither onStyle() nor estimate() counts a resource for it.
    auto url = static_cast<const style::ImageSource&>(source).getURL();
    if (url && url->empty())
        return std::nullopt;
    return url;
}

}  // namespace

// Nothing is fetched until setState() is given Active. It must run on a thread that has a run
// loop, or currentRunLoop() throws.
OfflineRegionDownload::OfflineRegionDownload(std::int64_t regionID_, OfflineRegionDefinition definition_,
                                             OfflineDatabase& db_, FileSource& network_)
    : regionID(regionID_),
      definition(std::move(definition_)),
      db(db_),
      network(network_),
      loop(currentRunLoop()),
      observer(std::make_unique<RegionDownloadObserver>()) {}

OfflineRegionDownload::~OfflineRegionDownload() = default;

// Null brings back a default observer, so the pointer is never null and the calls through it need
// no check.
void OfflineRegionDownload::setObserver(std::unique_ptr<RegionDownloadObserver> observer_) {
    observer = observer_ ? std::move(observer_) : std::make_unique<RegionDownloadObserver>();
}

// Asking for the current state does nothing, and the observer hears nothing. Otherwise the
// observer is told last, when the queues are already set up or cleared.
void OfflineRegionDownload::setState(OfflineRegionDownloadState state) {
    if (state == current.downloadState)
        return;
    current.downloadState = state;
    if (state == OfflineRegionDownloadState::Active) {
        activate();
    } else {
        deactivate();
    }
    observer->onStatus(current);
}

// Every activation counts from zero. What an earlier run stored is found again by fetch() and
// counted as completed without a network request.
void OfflineRegionDownload::activate() {
    current = OfflineRegionStatus();
    current.downloadState = OfflineRegionDownloadState::Active;
    current.requiredResourceCount = 1;  // the style
    const auto& styleURL = common(definition, &PyramidRegionDefinition::styleURL, &GeometryRegionDefinition::styleURL);
    // The style bypasses enqueue(), since queued resources are fetched without a handler; that is
    // why it was counted by hand above.
    fetch(Resource::style(styleURL), [this](const Response& response) { onStyle(response); });
}

// Drops all pending work. Several methods reach this through setState() while they are still
// running, so after such a call they must check the state or a false result before going on.
void OfflineRegionDownload::deactivate() {
    requiredSourceURLs.clear();
    sourcesQueued.clear();
    remaining.clear();
    tileWalks.clear();
    outstanding.clear();
    // Unstored answers are fetched again on the next activation.
    buffer.clear();
}

void OfflineRegionDownload::onStyle(const Response& response) {
    // Set before the sources are read, because addTiledSource() takes it back for each TileJSON
    // that is still to come.
    current.requiredResourceCountIsPrecise = true;

    style::Parser parser;
    // Whatever parsed is used; a flawed style simply asks for less.
    (void)parser.parse(response.data ? *response.data : std::string());

    const auto serverOptions = network.getResourceOptions().tileServerOptions();
    const std::string glyphURL = normalizeGlyphsURL(serverOptions, parser.glyphURL);

    // Each branch tests the source's type itself, so a source of another type asks for nothing.
    for (const auto& source : parser.sources) {
        if (const auto tiled = tiledSource(*source)) {
            addTiledSource(*tiled->urlOrTileset, tiled->type, tiled->tileSize);
        } else if (const auto data = geoJSONURL(*source)) {
            enqueue(Resource::source(*data));
        } else if (const auto url = imageURL(*source)) {
            enqueue(Resource::image(*url));
        }
    }

    if (!glyphURL.empty()) {
        const bool ideographs = common(definition, &PyramidRegionDefinition::includeIdeographs,
                                       &GeometryRegionDefinition::includeIdeographs);
        const auto starts = glyphRangeStarts(ideographs);
        for (const auto& fontStack : parser.fontStacks()) {
            for (const auto first : starts) {
                // The ranges run 0 to 255, 256 to 511 and so on; the last ends at 65280 + 255 =
                // 65535, the largest value 16 bits hold.
                enqueue(Resource::glyphs(glyphURL, fontStack, {std::uint16_t(first), std::uint16_t(first + 255)}));
            }
            for (const auto& face : parser.fontFaces)
                enqueue(Resource::fontFace(face.url));
        }
    }

    // Image and JSON, each at 1 and 2, make four resources a sprite; estimate() adds the same
    // four.
    for (const auto& sprite : parser.sprites) {
        const std::string url = normalizeSpriteURL(serverOptions, sprite.url);
        enqueue(Resource::spriteImage(url, 1));
        enqueue(Resource::spriteImage(url, 2));
        enqueue(Resource::spriteJSON(url, 1));
        enqueue(Resource::spriteJSON(url, 2));
    }

    // The style is counted or buffered only after this handler returns, so it is still missing
    // from the completed figures here and this call can't end the download early.
    advance();
}

// A tileset written into the style goes straight to its tiles. A URL costs one more resource, the
// TileJSON, and the tiles follow when onTileJSON() has read it.
void OfflineRegionDownload::addTiledSource(const SourceUrlOrTileset& urlOrTileset, style::SourceType type,
                                           std::uint16_t tileSize) {
    if (urlOrTileset.is<Tileset>()) {
        enqueueTiles(type, tileSize, urlOrTileset.get<Tileset>());
        return;
    }
    const auto serverOptions = network.getResourceOptions().tileServerOptions();
    const std::string url = normalizeSourceURL(serverOptions, urlOrTileset.get<std::string>());
    // Two sources of one TileJSON need its tiles once: required twice, they
    // would be stored once and the region would never read back as complete.
    if (!sourcesQueued.insert(sourceKey(url, type, tileSize)).second)
        return;
    // How many tiles the source has is unknown until its TileJSON is read, so the total is only
    // provisional. It is counted here and not by enqueue(), because its fetch needs a handler.
    current.requiredResourceCountIsPrecise = false;
    current.requiredResourceCount++;
    requiredSourceURLs.insert(url);
    // The lambda keeps its own copies, since the answer comes after this call has returned.
    fetch(Resource::source(url),
          [this, url, type, tileSize](const Response& response) { onTileJSON(url, type, tileSize, response); });
}

void OfflineRegionDownload::onTileJSON(const std::string& url, style::SourceType type, std::uint16_t tileSize,
                                       const Response& response) {
    std::string error;
    auto tileset = parseTileJSON(response.data ? *response.data : std::string(), error);
    if (!tileset)
        return;  // nothing more is known of this source; the count stays imprecise
    const auto serverOptions = network.getResourceOptions().tileServerOptions();
    // Has to come before enqueueTiles(), which copies a URL template into its walk.
    normalizeTileURLs(serverOptions, tileset->tiles, url, type, tileSize);
    enqueueTiles(type, tileSize, *tileset);
    // The tiles are in the totals by now, so when the last awaited URL goes the count may be
    // called precise.
    requiredSourceURLs.erase(url);
    if (requiredSourceURLs.empty())
        current.requiredResourceCountIsPrecise = true;
}

// For resources whose content leads to nothing more: they are later fetched without a handler.
void OfflineRegionDownload::enqueue(Resource resource) {
    current.requiredResourceCount++;
    if (resource.kind == Resource::Kind::Tile)
        current.requiredTileCount++;
    // Pushed and taken at the front, so the resource queued last is fetched first.
    remaining.push_front(lowPriority(std::move(resource)));
}

// Finds the tile zooms to cover: the region's range converted for the tile size, then cut to the
// tileset's range. With a tileset of 5 to 14, cover zooms 3 to 16 become 5 to 14, while 15 to 16
// become 15 to 14, which is empty and gives nullopt.
std::optional<std::pair<std::int32_t, std::int32_t>> OfflineRegionDownload::zoomRange(style::SourceType type,
                                                                                      std::uint16_t tileSize,
                                                                                      const Tileset& tileset,
                                                                                      bool* beyondAddressable) const {
    const double minZoom = common(definition, &PyramidRegionDefinition::minZoom, &GeometryRegionDefinition::minZoom);
    const double maxZoom = common(definition, &PyramidRegionDefinition::maxZoom, &GeometryRegionDefinition::maxZoom);
    std::int32_t zmin = util::coverZoom(minZoom, type, tileSize);
    // A region without an upper limit has an infinite maximum zoom, which can't be converted to a
    // tile zoom; the tileset's own maximum takes its place.
    std::int32_t zmax = std::isfinite(maxZoom) ? util::coverZoom(maxZoom, type, tileSize) : tileset.zoomRange.max;
    zmin = std::max<std::int32_t>(zmin, tileset.zoomRange.min);
    zmax = std::min<std::int32_t>(zmax, tileset.zoomRange.max);
    // Has to be read before the next clamp hides it. It is also set when all the zooms lie beyond
    // the limit and the range comes back empty, so a caller should look at it before the range.
    // Callers that don't care pass no pointer.
    if (beyondAddressable)
        *beyondAddressable = zmin <= zmax && zmax > util::maximumTileZoom;
    // TileJSON allows zooms up to 255; only those whose tiles can be addressed are walked.
    zmax = std::min<std::int32_t>(zmax, util::maximumTileZoom);
    if (zmin > zmax)
        return std::nullopt;
    return std::make_pair(zmin, zmax);
}

// Counts the tiles of a tileset now but only sets up a walk for them; nextTile() makes the tiles
// as slots come free, so a large region doesn't fill the queue.
void OfflineRegionDownload::enqueueTiles(style::SourceType type, std::uint16_t tileSize, const Tileset& tileset) {
    bool beyondAddressable = false;
    const auto range = zoomRange(type, tileSize, tileset, &beyondAddressable);
    if (tileset.tiles.empty())
        return;
    if (beyondAddressable) {
        // Left out silently, the missing zooms would pass for a complete download.
        const std::string limit = util::toString(util::maximumTileZoom);
        const std::string message = "Offline region " + util::toString(regionID) + " asks for zoom levels above " +
                                    limit + ", where tiles can't be addressed; its tiles stop at zoom " + limit;
        Logger::record(LogSeverity::Warning, LogEvent::General, message);
        observer->onResponseError(Response::Error(Response::Error::Reason::Other, message));
    }
    if (!range)
        return;
    // Summed in a local, so that a throw at a later zoom leaves the status figures untouched.
    std::uint64_t count = 0;
    try {
        for (std::int32_t z = range->first; z <= range->second; ++z)
            count += tilesAt(z);
    } catch (const std::exception& e) {
        // A geometry off the globe (a latitude of 100, say) has no tiles; thrown
        // out of here it would leave the download active forever.
        Logger::record(LogSeverity::Error, LogEvent::General,
                       "Can't cover offline region " + util::toString(regionID) + ": " + e.what());
        return;
    }
    current.requiredResourceCount += count;
    current.requiredTileCount += count;
    TileWalk walk;
    // Only the first URL template is used; the check for an empty list above makes front() valid.
    walk.urlTemplate = tileset.tiles.front();
    walk.scheme = tileset.scheme == Tileset::Scheme::TMS ? Resource::TileScheme::TMS : Resource::TileScheme::XYZ;
    walk.zoom = range->first;
    walk.maxZoom = range->second;
    tileWalks.push_back(std::move(walk));
}

// Computes the count without walking the tiles. It can throw for a geometry that can't be covered:
// enqueueTiles() and nextTile() catch that, while estimateTiles() lets it pass up to status().
std::uint64_t OfflineRegionDownload::tilesAt(std::int32_t z) const {
    return definition.match(
        [&](const PyramidRegionDefinition& d) { return tileCountForBounds(d.bounds, std::uint8_t(z)); },
        [&](const GeometryRegionDefinition& d) { return tileCountForGeometry(d.geometry, z); });
}

// Gives the next tile of the front walk, zoom by zoom, and nullopt once all walks are used up. The
// loop goes round again when a tile repeats a column or when a zoom ends, and the end of a zoom
// corrects the required totals.
std::optional<Resource> OfflineRegionDownload::nextTile() {
    const float pixelRatio =
        common(definition, &PyramidRegionDefinition::pixelRatio, &GeometryRegionDefinition::pixelRatio);
    while (!tileWalks.empty()) {
        auto& walk = tileWalks.front();
        std::optional<WorldTileID> tile;
        // A throw leaves the tile empty, so the code below ends this zoom as if its walker had run
        // out, and the tiles not reached are taken off the totals.
        try {
            // A walker lives for one zoom, so this runs at the start of each. The count is kept to
            // compare with the tiles really walked.
            if (!walk.walker) {
                walk.counted = tilesAt(walk.zoom);
                walk.walked = 0;
                walk.walker = definition.match(
                    [&](const PyramidRegionDefinition& d) { return CoveringTileWalker(d.bounds, walk.zoom); },
                    [&](const GeometryRegionDefinition& d) { return CoveringTileWalker(d.geometry, walk.zoom); });
            }
            tile = walk.walker->next();
        } catch (const std::exception& e) {
            Logger::record(LogSeverity::Error, LogEvent::General,
                           "Can't cover offline region " + util::toString(regionID) + ": " + e.what());
        }
        if (tile) {
            // A box over the antimeridian reaches some columns from both world
            // copies; fetched twice, they would be required twice but stored once.
            const std::int64_t tiles = std::int64_t(1) << walk.zoom;
            // Numbers columns across world copies. At zoom 2 a world has 4 columns: a row that
            // starts at column 2 keeps 2, 3, 4 and 5, and drops 6, which is column 2 of the next
            // copy (6 - 2 >= 4). This relies on the walker finishing a row before the next and
            // going eastward within it.
            const std::int64_t column = std::int64_t(tile->wrap) * tiles + tile->canonical.x;
            if (walk.row != tile->canonical.y) {
                walk.row = tile->canonical.y;
                walk.rowStart = column;
            }
            if (column - walk.rowStart >= tiles)
                continue;
            // Counted after the repeat check, so skipped columns show up below as tiles that were
            // counted but not walked.
            ++walk.walked;
            return lowPriority(Resource::tile(walk.urlTemplate, pixelRatio, std::int32_t(tile->canonical.x),
                                              std::int32_t(tile->canonical.y), std::int8_t(walk.zoom), walk.scheme));
        }
        // The zoom is done: what it really had replaces what was counted for it,
        // so that the figures end exact and the download can complete.
        const std::uint64_t unwalked = walk.counted > walk.walked ? walk.counted - walk.walked : 0;
        const std::uint64_t extra = walk.walked > walk.counted ? walk.walked - walk.counted : 0;
        // At least one of the two amounts is 0. Counted 10 and walked 8 takes 2 off; counted 8 and
        // walked 10 adds 2.
        current.requiredResourceCount = current.requiredResourceCount - unwalked + extra;
        current.requiredTileCount = current.requiredTileCount - unwalked + extra;
        walk.walker.reset();
        // The next zoom may begin in a row of the same number, and would then measure its columns
        // from this zoom's row start.
        walk.row.reset();
        if (walk.zoom < walk.maxZoom) {
            ++walk.zoom;
        } else {
            tileWalks.pop_front();
        }
    }
    return std::nullopt;
}

// Runs after each answer that leaves the download active. With work queued it fills the free
// slots; with none it tries to finish, and if the region isn't complete yet it returns, as the
// answers still outstanding will call it again.
void OfflineRegionDownload::advance() {
    if (nothingQueued()) {
        // Buffered answers don't count as completed until they are stored, so the flush comes
        // before the test for completeness.
        if (!flushStored())
            return;
        if (current.complete()) {
            // Links the last few, which never reached a full batch, before the download ends.
            linkFound();
            setState(OfflineRegionDownloadState::Inactive);
        }
        return;
    }

    if (toLink.size() >= kLinkBatchSize)
        linkFound();

    std::uint64_t limit = kDefaultMaximumConcurrentRequests;
    // Read on every call, so a changed limit holds from the next answer on. Lowering it cancels
    // nothing; it only stops new fetches until enough have finished.
    const auto property = network.getProperty("max-concurrent-requests");
    if (const auto* value = property.getIf<std::uint64_t>())
        limit = *value;

    // Each fetch() takes its slot at once, which is what ends this loop. Queued resources go
    // before tiles.
    while (outstanding.size() < limit) {
        if (!remaining.empty()) {
            Resource next = std::move(remaining.front());
            remaining.pop_front();
            fetch(std::move(next));
        } else if (auto tile = nextTile()) {
            fetch(std::move(*tile));
        } else {
            break;
        }
    }
    // With nothing outstanding, no answer would come to call this again. The second call takes the
    // branch at the top, so it goes no deeper than that.
    if (outstanding.empty() && nothingQueued())
        advance();  // the last walk ended without a tile left
}

// Ties resources that were already in the database to this region, in one call for the whole list.
void OfflineRegionDownload::linkFound() {
    if (toLink.empty())
        return;
    db.linkResourcesToRegion(regionID, toLink);
    toLink.clear();
}

// For resources found in the database only; those from the network are counted when they are
// stored. A tile goes into both the resource and the tile figures.
void OfflineRegionDownload::countCompleted(const Resource& resource, std::uint64_t size) {
    current.completedResourceCount++;
    current.completedResourceSize += size;
    if (resource.kind == Resource::Kind::Tile) {
        current.completedTileCount++;
        current.completedTileSize += size;
    }
}

// Gets one resource from the database, or from the network when it isn't stored. The lookup is a
// task on the run loop and not part of this call, so advance() can start many in a row without
// being entered again. A handler receives the content; without one, only the stored size matters.
void OfflineRegionDownload::fetch(Resource resource, Handler handler) {
    resource = lowPriority(std::move(resource));
    // Lookups and requests share one series of numbers, so each can remove exactly its own entry.
    const std::uint64_t entry = nextEntry++;
    auto task = std::make_shared<util::WorkTask>([this, entry, resource, handler] {
        // The lookup gives its slot back first; a network request below takes a new one under a
        // new number.
        outstanding.erase(entry);

        std::optional<std::uint64_t> found;
        if (handler) {
            if (auto stored = db.readRegionResource(resource)) {
                // The handler adds what this resource leads to before the resource itself counts
                // as completed. It can also end the download, which the state check below catches
                // before anything is counted.
                handler(stored->first);
                found = stored->second;
                if (current.downloadState != OfflineRegionDownloadState::Active)
                    return;
            }
        } else {
            // Nobody reads the content here, so the size is enough and the body needn't be loaded.
            found = db.regionResourceSize(resource);
        }

        if (found) {
            toLink.push_back(resource);
            countCompleted(resource, *found);
            observer->onStatus(current);
            advance();
            return;
        }
        // Tested only after the lookup, so tiles already stored still count when the limit is
        // reached, and before the request, so no tile over it is asked for.
        if (db.exceedsAliasTileLimit(resource)) {
            stopAtTileLimit();
            return;
        }

        const std::uint64_t networkEntry = nextEntry++;
        auto request = network.request(resource, [this, networkEntry, resource, handler](Response response) {
            onNetworkAnswer(networkEntry, resource, handler, std::move(response));
        });
        outstanding.emplace(networkEntry, std::move(request));
    });
    // The handle takes its share of the task first, because the push below gives this one away.
    outstanding.emplace(entry, std::make_unique<CancellableTaskHandle>(task));
    loop.push(util::RunLoop::Priority::Default, std::move(task));
}

// The resource and handler are references into the request's callback, and erasing the entry may
// destroy them; what is needed afterwards must be copied first.
void OfflineRegionDownload::onNetworkAnswer(std::uint64_t entry, const Resource& resource, const Handler& handler,
                                            Response response) {
    if (response.error) {
        observer->onResponseError(*response.error);
        // The network source retries server, connection and rate-limit failures and
        // answers again, so those stay outstanding. After any other failure (a 403,
        // say) it never asks again: kept, the request would hold the download forever.
        if (!http::retriedByNetwork(response.error->reason)) {
            outstanding.erase(entry);
            // No longer required, the failed resource doesn't stand in the way of the others
            // completing.
            current.requiredResourceCount--;
            advance();
        }
        return;
    }

    // Keep the handler alive: erasing the entry destroys the request that holds it.
    const Handler keep = handler;
    const Resource stored = resource;
    outstanding.erase(entry);
    if (keep) {
        // Runs while the response is still whole; below, it is moved into the buffer.
        keep(response);
        if (current.downloadState != OfflineRegionDownloadState::Active)
            return;
    }
    buffer.emplace_back(stored, std::move(response));
    // With nothing left in the queue a batch may never fill, so each late answer is written at
    // once.
    if (buffer.size() >= kStoreBatchSize || nothingQueued()) {
        if (!flushStored())
            return;
    }
    // Reached with the last tile, the limit refused nothing: the region is complete.
    if (db.exceedsAliasTileLimit(stored) && !(nothingQueued() && current.complete())) {
        stopAtTileLimit();
    } else {
        advance();
    }
}

// Writes the buffered answers in one go. False means the download has been stopped, and the caller
// must return without touching the queues; an empty buffer counts as success.
bool OfflineRegionDownload::flushStored() {
    if (buffer.empty())
        return true;
    std::exception_ptr failure;
    try {
        // Failure comes in two ways: the tile limit is thrown, anything else is returned as an
        // exception pointer.
        failure = db.storeRegionResources(regionID, buffer, current);
    } catch (const OstrelTileLimitExceededException&) {
        buffer.clear();
        stopAtTileLimit();
        return false;
    }
    buffer.clear();
    if (failure) {
        // Uncounted answers would keep the download from ever completing: say so and stop.
        std::string message = "Failed to store offline region resources";
        // Rethrown only to get at its text; an exception not derived from std::exception leaves
        // the general message as it is.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            message += std::string(": ") + e.what();
        } catch (...) {
        }
        observer->onResponseError(Response::Error(Response::Error::Reason::Other, message));
        setState(OfflineRegionDownloadState::Inactive);
        return false;
    }
    // One report for the whole batch.
    observer->onStatus(current);
    return true;
}

// The observer hears of the limit first and of the inactive state second, so it knows the reason
// by the time the download stops.
void OfflineRegionDownload::stopAtTileLimit() {
    observer->onTileLimitExceeded(db.getAliasTileLimit());
    setState(OfflineRegionDownloadState::Inactive);
}

// Counts as enqueueTiles() does, but without a warning for zooms that can't be addressed, and it
// lets exceptions through.
std::uint64_t OfflineRegionDownload::estimateTiles(style::SourceType type, std::uint16_t tileSize,
                                                   const Tileset& tileset) const {
    const auto range = zoomRange(type, tileSize, tileset);
    // As the download queues none without a URL template.
    if (!range || tileset.tiles.empty())
        return 0;
    std::uint64_t count = 0;
    for (std::int32_t z = range->first; z <= range->second; ++z)
        count += tilesAt(z);
    return count;
}

// The running figures are used while active. Otherwise they are estimated, and whatever that
// throws is handed back as the error of the result.
Expected<OfflineRegionStatus> OfflineRegionDownload::status() {
    if (current.downloadState == OfflineRegionDownloadState::Active)
        return current;
    try {
        return estimate();
    } catch (...) {
        return std::current_exception();
    }
}

// Takes the completed figures from the database and works out the required ones from the stored
// style and TileJSONs, with no network request. It follows onStyle() step by step, so a change in
// what that queues needs the same change here.
OfflineRegionStatus OfflineRegionDownload::estimate() {
    auto completed = db.regionCompletedStatus(regionID);
    if (!completed)
        std::rethrow_exception(completed.error());
    OfflineRegionStatus result = *completed;
    result.requiredResourceCount++;  // the style

    const auto& styleURL = common(definition, &PyramidRegionDefinition::styleURL, &GeometryRegionDefinition::styleURL);
    // Without a stored style the sources are unknown, so only the style itself is added to what
    // the database reported.
    const auto style = db.get(Resource::style(styleURL));
    if (!style || !style->data)
        return result;

    result.requiredResourceCountIsPrecise = true;
    style::Parser parser;
    (void)parser.parse(*style->data);

    // Does for the estimate what sourcesQueued does for the download: a TileJSON shared by two
    // sources counts once.
    std::set<std::string> estimated;
    for (const auto& source : parser.sources) {
        if (const auto tiled = tiledSource(*source)) {
            const auto& urlOrTileset = *tiled->urlOrTileset;
            if (urlOrTileset.is<Tileset>()) {
                const auto tiles = estimateTiles(tiled->type, tiled->tileSize, urlOrTileset.get<Tileset>());
                result.requiredTileCount += tiles;
                result.requiredResourceCount += tiles;
                continue;
            }
            if (!estimated.insert(sourceKey(urlOrTileset.get<std::string>(), tiled->type, tiled->tileSize)).second)
                continue;
            result.requiredResourceCount++;
            const auto tileJSON = db.get(Resource::source(urlOrTileset.get<std::string>()));
            if (!tileJSON || !tileJSON->data) {
                // The TileJSON is counted but its tiles can't be. Nothing below sets this back to
                // true, so one unread source leaves the whole estimate imprecise.
                result.requiredResourceCountIsPrecise = false;
                continue;
            }
            std::string error;
            if (const auto tileset = parseTileJSON(*tileJSON->data, error)) {
                const auto tiles = estimateTiles(tiled->type, tiled->tileSize, *tileset);
                result.requiredTileCount += tiles;
                result.requiredResourceCount += tiles;
            }
        } else if (geoJSONURL(*source) || imageURL(*source)) {
            result.requiredResourceCount++;
        }
    }

    if (!parser.glyphURL.empty()) {
        const bool ideographs = common(definition, &PyramidRegionDefinition::includeIdeographs,
                                       &GeometryRegionDefinition::includeIdeographs);
        const std::uint64_t perStack = glyphRangeStarts(ideographs).size();
        // With ideographs there are 256 ranges, so two font stacks and no font faces add 2 * 256 =
        // 512.
        result.requiredResourceCount += parser.fontStacks().size() * (perStack + parser.fontFaces.size());
    }
    result.requiredResourceCount += 4 * parser.sprites.size();
    result.downloadState = OfflineRegionDownloadState::Inactive;
    return result;
}

// The maker captures nothing: region, database and network come with each call, so one
// registration serves all regions.
void registerOfflineRegionDownload() {
    setRegionDownloadMaker([](std::int64_t regionID, OfflineRegionDefinition definition, OfflineDatabase& db,
                              FileSource& network) -> std::unique_ptr<RegionDownload> {
        return std::make_unique<OfflineRegionDownload>(regionID, std::move(definition), db, network);
    });
}

namespace {
// Wherever this library is loaded, offline regions download.
const bool registered = (registerOfflineRegionDownload(), true);
}  // namespace

}  // namespace vdr
