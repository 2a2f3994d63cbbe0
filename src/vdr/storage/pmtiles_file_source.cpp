/*
 * Answers tile and TileJSON requests from a PMTiles archive by reading byte ranges of it through
 * the resource loader. A request is posted to the worker's thread and runs there as a chain of
 * continuations: the header first, then for a tile the directories from the root down and the
 * tile's bytes, for TileJSON the metadata. A step hands an error or its result to the next, and
 * the end of the chain posts a Response back. Headers, directories and TileJSON are cached per
 * archive URL, while the pending read and the URL rewrite are kept per request, keyed by the
 * request object's address.
 */
#include <vdr/storage/pmtiles_file_source.hpp>

#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/file_source_request.hpp>
#include <vdr/storage/http_timeout.hpp>
#include <vdr/storage/pmtiles.hpp>
#include <vdr/storage/resource_loader.hpp>
#include <vdr/storage/threaded_file_source_impl.hpp>
#include <vdr/storage/worker_options.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/string.hpp>

#include <algorithm>
#include <deque>
#include <map>

namespace vdr {

namespace {

constexpr std::string_view pmtilesProtocol = "pmtiles://";
// Limit for one archive, not for all together: directoryUses keeps a separate list for each URL.
constexpr std::size_t maximumDirectories = 100;
// The root is depth 0, so directories at depths 0 to 3 are read and a leaf at depth 4 is refused.
// This also ends the walk when leaf entries lead back to a directory already visited.
constexpr int maximumDepth = 4;

using Requester = ActorHandle<FileSourceRequest>;
using Id = const FileSourceRequest*;
using Error = std::unique_ptr<Response::Error>;
using Reason = Response::Error::Reason;

std::string archiveURL(const std::string& url) {
    return url.size() > pmtilesProtocol.size() ? url.substr(pmtilesProtocol.size()) : std::string();
}

Error makeError(Reason reason, std::string message) {
    return std::make_unique<Response::Error>(reason, std::move(message));
}

// A response without data counts as empty bytes, so the parsers and the inflater see an empty
// string and not a null pointer.
std::string bytesOf(const Response& response) {
    return response.data ? *response.data : std::string();
}

void answer(const Requester& requester, Response response) {
    requester.invoke(&FileSourceRequest::setResponse, std::move(response));
}

// Without an error this says that the archive simply has no such tile; with one, that reading it
// failed.
Response noContent(Error error = nullptr) {
    Response response;
    response.noContent = true;
    response.error = std::move(error);
    return response;
}

}  // namespace

// Lives on the "PMTilesFileSource" thread. Inner fetches are answered on this
// thread too (their requests are made here), so the caches need no lock.
// A resource loader that holds this very source (the usual case: the
// registry shares both) is held only while fetches are outstanding and is
// reached through a weak reference otherwise; a lasting reference would keep
// both alive for ever. Any other loader is kept.
class PMTilesFileSourceWorker : public WorkerOptions {
public:
    PMTilesFileSourceWorker(StorageOptions options, ClientOptions clientOptions, const FileSource* owner_)
        : WorkerOptions(std::move(options), std::move(clientOptions)), owner(owner_) {}

    // Chains header, zoom check, tile id, directory walk and tile read. The lambdas capture their
    // values by copy because they may run long after this call has returned.
    void requestTile(Id id, const Resource& resource, const Requester& requester) {
        keepRewrite(id, resource);
        const auto url = archiveURL(resource.url);
        loadHeader(url, id, [this, id, url, resource, requester](Error error) {
            if (error)
                return answer(requester, noContent(std::move(error)));
            // Cannot throw: loadHeader reports success only once the header is in the map, and
            // headers are not removed from it. Copied, since the later steps carry it along.
            const auto header = headers.at(url);
            if (!resource.tileParameters) {
                return answer(requester, noContent(makeError(Reason::Other, "Invalid tile: no tile coordinates")));
            }
            const auto& tile = *resource.tileParameters;
            // Outside the archive's zoom range a tile is absent, not an error, and no directory is
            // read for it.
            if (int(tile.z) < int(header.minZoom) || int(tile.z) > int(header.maxZoom)) {
                return answer(requester, noContent());
            }
            // tileIdFromZXY throws for coordinates it cannot number; caught here, so that the
            // request still gets an answer.
            std::uint64_t tileId;
            try {
                tileId = pmtiles::tileIdFromZXY(std::uint8_t(tile.z), std::uint32_t(tile.x), std::uint32_t(tile.y));
            } catch (const std::exception& e) {
                return answer(requester, noContent(makeError(Reason::Other, std::string("Invalid tile: ") + e.what())));
            }
            // The walk starts at the root directory, whose offset counts from the start of the
            // archive, at depth 0.
            findTileAddress(
                url, id, tileId, header.rootDirOffset, std::uint32_t(header.rootDirBytes), 0,
                [this, id, url, header, requester](std::uint64_t offset, std::uint32_t length, Error addressError) {
                    if (addressError)
                        return answer(requester, noContent(std::move(addressError)));
                    // Length 0 without an error is how the walk says "not found". It must not
                    // reach fetch, whose range end is computed as offset + length - 1.
                    if (length == 0)
                        return answer(requester, noContent());
                    fetch(url, id, offset, length, [header, requester](const Response& inner) {
                        answer(requester, tileResponse(inner, header));
                    });
                });
        });
    }

    // Unlike a tile's, a failed answer here carries the error alone and leaves noContent unset.
    void requestTileJSON(Id id, const Resource& resource, const Requester& requester) {
        keepRewrite(id, resource);
        const auto url = archiveURL(resource.url);
        // The finished text is kept for each archive, so a repeated request needs no read at all.
        if (auto it = tileJSONs.find(url); it != tileJSONs.end())
            return answer(requester, dataResponse(it->second));

        loadHeader(url, id, [this, id, url, requester](Error error) {
            Response response;
            if (error) {
                response.error = std::move(error);
                return answer(requester, std::move(response));
            }
            const auto header = headers.at(url);
            // No metadata is valid: the TileJSON is then built from the header alone. A read of 0
            // bytes would put the range's end before its start.
            if (header.jsonMetadataBytes == 0)
                return answer(requester, buildTileJSON(url, header, {}));
            fetch(url, id, header.jsonMetadataOffset, header.jsonMetadataBytes,
                  [this, url, header, requester](const Response& inner) {
                      Response response;
                      if (inner.error) {
                          response.error = makeError(inner.error->reason,
                                                     "Error fetching PMTiles metadata: " + inner.error->message);
                          return answer(requester, std::move(response));
                      }
                      std::string metadata = bytesOf(inner);
                      // internalCompression covers the metadata and the directories; the tiles
                      // have their own tileCompression. Any value other than Gzip passes the bytes
                      // on as they are.
                      if (header.internalCompression == pmtiles::Gzip) {
                          try {
                              metadata = util::decompress(metadata, 47, pmtiles::maximumMetadataBytes);
                          } catch (const std::exception& e) {
                              response.error = makeError(Reason::Other, e.what());
                              return answer(requester, std::move(response));
                          }
                      }
                      answer(requester, buildTileJSON(url, header, metadata));
                  });
        });
    }

    // The originating request is gone: drop the step it was waiting for.
    void cancel(Id id) {
        // Erasing the handle gives up the read in progress. The id serves only as a map key and is
        // not dereferenced, so it does not matter here whether the request object still exists.
        fetches.erase(id);
        rewrites.erase(id);
        releaseFetcherWhenIdle();
    }

private:
    using HeaderContinuation = std::function<void(Error)>;
    using AddressContinuation = std::function<void(std::uint64_t offset, std::uint32_t length, Error)>;

    // The archive is read on behalf of the asking map: its reads take the
    // map's URL rewrite too, as the map's own requests do.
    void keepRewrite(Id id, const Resource& resource) {
        // The erase matters because ids are addresses: a new request may get the address of an
        // earlier one and must not inherit its rewrite.
        if (resource.transform)
            rewrites[id] = resource.transform;
        else
            rewrites.erase(id);
    }

    static Response dataResponse(const std::string& text) {
        Response response;
        response.data = std::make_shared<const std::string>(text);
        return response;
    }

    // Starts out as "no content" and clears that flag only once the read is known to have
    // succeeded, so an early return leaves it set.
    static Response tileResponse(const Response& inner, const pmtiles::Header& header) {
        Response response = noContent();
        if (inner.error) {
            response.error = makeError(inner.error->reason, "Error fetching PMTiles tile: " + inner.error->message);
            return response;
        }
        // Validity times and etag come from the range read, so the tile expires as that answer
        // does.
        response.data = inner.data;
        response.modified = inner.modified;
        response.expires = inner.expires;
        response.etag = inner.etag;
        response.noContent = false;
        if (header.tileCompression == pmtiles::Gzip) {
            try {
                response.data = std::make_shared<const std::string>(
                    util::decompress(bytesOf(inner), 47, pmtiles::maximumTileBytes));
            } catch (const std::exception& e) {
                // Replaces the whole response, so that a tile that failed to inflate carries no
                // compressed data, expiry or etag.
                response = noContent(makeError(Reason::Other, e.what()));
            }
        }
        return response;
    }

    // emplace keeps a text that is already there: when two requests for one archive overlap, both
    // are answered with the first text built.
    Response buildTileJSON(const std::string& url, const pmtiles::Header& header, const std::string& metadata) {
        tileJSONs.emplace(url, pmtiles::buildTileJSON(metadata, header, url));
        return dataResponse(tileJSONs.at(url));
    }

    // Fetches [offset, offset + length) of the archive through the resource
    // loader. The handle is kept under the originating request until the
    // answer arrives (or the request is cancelled).
    void fetch(const std::string& url, Id id, std::uint64_t offset, std::uint64_t length,
               std::function<void(const Response&)> callback) {
        // Order of choice: the loader in use, then one that was let go but is still alive
        // elsewhere, and only then the registry. fetcherHoldsOwner stays valid for a loader
        // regained through the weak reference, as it is the same object.
        if (!fetcher)
            fetcher = idleFetcher.lock();
        if (!fetcher) {
            fetcher = FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, getResourceOptions(),
                                                              getClientOptions());
            const auto* loader = dynamic_cast<const ResourceLoader*>(fetcher.get());
            fetcherHoldsOwner = loader && loader->holds(*owner);
        }
        // The callback then runs before fetch returns, so callers must not count on an
        // asynchronous answer.
        if (!fetcher)
            return callback(errorResponse(Reason::Other, "No resource loader"));
        Resource resource(Resource::Kind::Source, url, std::nullopt, Resource::LoadingMethod::NetworkOnly);
        // The range includes its last byte: the header, 127 bytes from offset 0, is 0 to 126.
        // length must therefore be at least 1.
        resource.dataRange = DataRange(offset, offset + length - 1);
        if (const auto rewrite = rewrites.find(id); rewrite != rewrites.end())
            resource.transform = rewrite->second;
        // One request has one read pending at a time, so each step of its chain may use the same
        // key.
        fetches[id] = fetcher->request(resource, [this, id, callback](Response response) {
            // The network tries these again on the same request: it stays, and
            // its later answer goes on from this step.
            const bool retried = response.error && http::retriedByNetwork(response.error->reason);
            // Destroys the request that is delivering: allowed, the callback runs on a copy.
            if (!retried)
                fetches.erase(id);
            // Runs once more for the same read when an error is retried. Continuations therefore
            // have to stay callable after a failure, which is why they copy `next` and do not move
            // it away.
            callback(response);
            // After the callback: its next step may fetch through the same loader.
            releaseFetcherWhenIdle();
        });
    }

    // Does nothing while any request still has a read pending, or when the loader does not hold
    // this source and so forms no cycle.
    void releaseFetcherWhenIdle() {
        if (!fetches.empty() || !fetcherHoldsOwner)
            return;
        idleFetcher = fetcher;
        // Possibly the loader's last reference: the loader, and this source
        // with it, may go here; the source's thread then ends by itself once
        // this message is done.
        fetcher.reset();
    }

    // Calls `next` at once when the header is known, otherwise after the read. Only a header that
    // parsed is stored, so after a failure the next request reads it again.
    void loadHeader(const std::string& url, Id id, HeaderContinuation next) {
        if (headers.count(url))
            return next(nullptr);
        fetch(url, id, 0, pmtiles::headerLength, [this, url, next](const Response& response) {
            if (response.error) {
                std::string message = "Error fetching PMTiles header: " + response.error->message;
                if (response.error->message.empty() && response.error->reason == Reason::NotFound) {
                    message +=
                        url.starts_with("file://") ? "path not found: " + url.substr(7) : "url not found: " + url;
                }
                return next(makeError(response.error->reason, std::move(message)));
            }
            try {
                headers.emplace(url, pmtiles::parseHeader(bytesOf(response)));
            } catch (const std::exception& e) {
                return next(makeError(Reason::Other, std::string("Error parsing PMTiles header: ") + e.what()));
            }
            next(nullptr);
        });
    }

    // Reads the directory at [offset, offset + length) and passes it to lookup, which either
    // finishes or calls back here for a leaf, one level deeper. `next` receives the tile's
    // absolute offset and length, 0 and 0 for an absent tile, or an error.
    void findTileAddress(const std::string& url, Id id, std::uint64_t tileId, std::uint64_t offset,
                         std::uint32_t length, int depth, AddressContinuation next) {
        if (depth >= maximumDepth) {
            return next(
                0, 0,
                makeError(Reason::Other, "Error fetching PMTiles tile address: Maximum directory depth exceeded"));
        }
        // An empty directory holds no tile; there is nothing to fetch.
        if (length == 0)
            return next(0, 0, nullptr);

        // Offset and length together identify a directory within its archive: a root of 500 bytes
        // at offset 127 has the key url + "|127|500".
        const std::string key = url + "|" + util::toString(offset) + "|" + util::toString(std::uint64_t(length));
        auto& cache = directories[url];
        if (auto it = cache.find(key); it != cache.end()) {
            auto& uses = directoryUses[url];
            // Moves the key to the back, the most recently used end. The erase hits the first
            // match, which is the old position: A B C with a hit on A becomes A B C A, then B C A.
            // A key already at the back needs no move.
            if (uses.empty() || uses.back() != key) {
                uses.push_back(key);
                uses.erase(std::find(uses.begin(), uses.end(), key));
            }
            return lookup(url, id, tileId, depth, it->second, std::move(next));
        }

        loadHeader(url, id, [this, url, id, tileId, offset, length, depth, next](Error error) {
            if (error)
                return next(0, 0, std::move(error));
            const auto header = headers.at(url);
            fetch(url, id, offset, length,
                  [this, url, id, tileId, offset, length, depth, header, next](const Response& response) {
                      if (response.error) {
                          return next(0, 0,
                                      makeError(response.error->reason,
                                                "Error fetching PMTiles directory: " + response.error->message));
                      }
                      std::vector<pmtiles::DirectoryEntry> entries;
                      try {
                          std::string bytes = bytesOf(response);
                          if (header.internalCompression == pmtiles::Gzip)
                              bytes = util::decompress(bytes, 47, pmtiles::maximumDirectoryBytes);
                          entries = pmtiles::parseDirectory(bytes);
                      } catch (const std::exception& e) {
                          return next(
                              0, 0,
                              makeError(Reason::Other, std::string("Error parsing PMTiles directory: ") + e.what()));
                      }
                      // Must be built exactly as the key at the top of findTileAddress, or the
                      // stored directory would never be found again.
                      const std::string key =
                          url + "|" + util::toString(offset) + "|" + util::toString(std::uint64_t(length));
                      auto& cache = directories[url];
                      cache.emplace(key, entries);
                      auto& uses = directoryUses[url];
                      uses.push_back(key);
                      // The 101st key pushes out the one at the front, the least recently used.
                      // List and cache are trimmed together.
                      if (uses.size() > maximumDirectories) {
                          cache.erase(uses.front());
                          uses.pop_front();
                      }
                      // Goes on with the local entries, not the cached copy, so the walk does not
                      // depend on what the cache keeps.
                      lookup(url, id, tileId, depth, entries, next);
                  });
        });
    }

    // Entry offsets are relative to a section of the archive: a tile's to the tile data, a leaf's
    // to the leaf directories. With leafDirsOffset 1000, a leaf entry of offset 200 and length 50
    // is read from bytes 1200 to 1249.
    void lookup(const std::string& url, Id id, std::uint64_t tileId, int depth,
                const std::vector<pmtiles::DirectoryEntry>& entries, const AddressContinuation& next) {
        const auto& header = headers.at(url);
        const auto entry = pmtiles::findEntry(entries, tileId);
        if (!entry)
            return next(0, 0, nullptr);
        if (!entry->isLeaf())
            return next(header.tileDataOffset + entry->offset, entry->length, nullptr);
        findTileAddress(url, id, tileId, header.leafDirsOffset + entry->offset, entry->length, depth + 1, next);
    }

private:
    // Used only to ask a loader whether it holds this source.
    const FileSource* const owner;
    std::shared_ptr<FileSource> fetcher;
    std::weak_ptr<FileSource> idleFetcher;
    // Worked out once, when a loader comes from the registry; decides whether that loader may be
    // kept while idle.
    bool fetcherHoldsOwner = false;
    // An entry, once made, stays as long as the worker; the headers.at calls rely on that.
    std::map<std::string, pmtiles::Header> headers;
    std::map<std::string, std::string> tileJSONs;
    std::map<std::string, std::map<std::string, std::vector<pmtiles::DirectoryEntry>>> directories;
    // Directory keys for each archive, least recently used at the front.
    std::map<std::string, std::deque<std::string>> directoryUses;
    std::map<Id, std::unique_ptr<RequestHandle>> fetches;
    std::map<Id, std::shared_ptr<const ResourceTransform>> rewrites;
};

// Passes `this` as the owner, which the worker compares with what its loader holds.
PMTilesFileSource::PMTilesFileSource(const StorageOptions& options, const ClientOptions& clientOptions)
    : ThreadedFileSource("PMTilesFileSource", options, clientOptions, this) {}

PMTilesFileSource::~PMTilesFileSource() = default;

std::unique_ptr<RequestHandle> PMTilesFileSource::request(const Resource& resource, Callback callback) {
    auto request = std::make_unique<FileSourceRequest>(std::move(callback));
    const FileSourceRequest* id = request.get();
    const auto worker = this->worker();
    // Holds the worker's handle and the bare id, not the source itself, and posts the cancellation
    // to the worker's thread, where the maps it changes live.
    request->setCancelCallback([worker, id] { worker.invoke(&PMTilesFileSourceWorker::cancel, id); });
    if (resource.kind == Resource::Kind::Tile) {
        worker.invoke(&PMTilesFileSourceWorker::requestTile, id, resource, request->actor());
    } else {
        worker.invoke(&PMTilesFileSourceWorker::requestTileJSON, id, resource, request->actor());
    }
    return request;
}

bool PMTilesFileSource::canRequest(const Resource& resource) const {
    return resource.url.starts_with(pmtilesProtocol);
}

// Instantiated here, where the worker is a complete type; the header only declares it.
template class ThreadedFileSource<PMTilesFileSourceWorker>;

}  // namespace vdr
