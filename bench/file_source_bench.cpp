// Tiles per second from a local PMTiles archive through the PMTiles source,
// the same tile bytes through the local-file source (ranged reads of the
// archive file), and plain QFile reads of those ranges, for comparison.
#include <vdr/storage/local_file_source.hpp>
#include <vdr/storage/pmtiles.hpp>
#include <vdr/storage/pmtiles_file_source.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/io.hpp>

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace vdr;

namespace {

// Every benchmark here walks the one tile list that tiles() builds on its first call and keeps for
// the life of the process. The two file sources share runBatch, which fires a request per tile and
// pumps the event loop until the callbacks have counted every answer. The plain reads run one
// after another on the calling thread. Each reports tiles as its items, so the item rates compare
// directly.
const std::string archivePath = std::string(VELDRA_FIXTURES) + "/storage/pmtiles/leaves.pmtiles";

struct TileRange {
    int z, x, y;
    std::uint64_t offset, length;
};

// The z3 tiles of the fixture archive and where their bytes lie, found with the archive reader.
const std::vector<TileRange>& tiles() {
    // A static local, so the archive is read and its directories walked once, and later calls
    // return the same list.
    static const std::vector<TileRange> result = [] {
        std::vector<TileRange> list;
        const auto bytes = *util::readFile(archivePath);
        const auto header = pmtiles::parseHeader(bytes);
        // Leaf and root directories share the header's internal compression, so both pass through
        // here. Anything other than gzip is taken as stored plain.
        const auto inflate = [&](std::uint64_t offset, std::uint64_t length) {
            auto raw = bytes.substr(offset, length);
            return header.internalCompression == pmtiles::Gzip ? util::decompress(raw) : raw;
        };
        // Zoom 3 has 2^3 = 8 columns and 8 rows, which gives 64 tiles. The lookup below relies on
        // the archive having an entry for each.
        for (int x = 0; x < 8; ++x) {
            for (int y = 0; y < 8; ++y) {
                const auto id = pmtiles::tileIdFromZXY(3, x, y);
                // The walk starts at the root directory and follows leaf entries down until it
                // meets a tile entry.
                std::uint64_t offset = header.rootDirOffset, length = header.rootDirBytes;
                while (true) {
                    const auto entry = pmtiles::findEntry(pmtiles::parseDirectory(inflate(offset, length)), id);
                    if (!entry->isLeaf()) {
                        // Tile offsets count from the start of the tile data section, so the
                        // section's own offset is added to get a position in the file.
                        list.push_back({3, x, y, header.tileDataOffset + entry->offset, entry->length});
                        break;
                    }
                    // Leaf offsets count from the leaf directory section instead, and the next
                    // turn parses that leaf for the same id.
                    offset = header.leafDirsOffset + entry->offset;
                    length = entry->length;
                }
            }
        }
        return list;
    }();
    return result;
}

// Sends every request at once, then runs this thread's loop until all answered.
template <typename MakeRequest>
void runBatch(benchmark::State& state, MakeRequest&& makeRequest) {
    // The handles outlive the wait below and are dropped only at the start of the next round, when
    // every request has been answered.
    std::vector<std::unique_ptr<RequestHandle>> handles;
    for (auto _ : state) {
        // The callbacks hold references to these two locals, so a round must not end before all of
        // them have run.
        std::size_t answered = 0;
        std::size_t bytes = 0;
        handles.clear();
        for (const auto& tile : tiles()) {
            handles.push_back(makeRequest(tile, [&](Response response) {
                // Counted even when the response carries no data, otherwise a failed request would
                // keep the wait below going forever.
                ++answered;
                if (response.data)
                    bytes += response.data->size();
            }));
        }
        while (answered < tiles().size())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(tiles().size()));
}

void PMTilesSourceTiles(benchmark::State& state) {
    PMTilesFileSource source(StorageOptions().withCachePath(":memory:bench-pmtiles"), ClientOptions());
    const auto url = "pmtiles://file://" + archivePath;
    const auto request = [&](const TileRange& t, FileSource::Callback callback) {
        return source.request(Resource::tile(url, 1, t.x, t.y, std::int8_t(t.z), Resource::TileScheme::XYZ),
                              std::move(callback));
    };
    // Warm the header and directory caches first: this measures steady reading.
    {
        std::size_t answered = 0;
        std::vector<std::unique_ptr<RequestHandle>> warm;
        for (const auto& t : tiles())
            warm.push_back(request(t, [&](Response) { ++answered; }));
        while (answered < tiles().size())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    runBatch(state, request);
}
BENCHMARK(PMTilesSourceTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void LocalFileSourceRanges(benchmark::State& state) {
    LocalFileSource source{StorageOptions(), ClientOptions()};
    runBatch(state, [&](const TileRange& t, FileSource::Callback callback) {
        auto resource = Resource::source("file://" + archivePath);
        // The range includes its last byte, hence the minus one: offset 1000 with length 50 asks
        // for bytes 1000 to 1049.
        resource.dataRange = DataRange(t.offset, t.offset + t.length - 1);
        return source.request(resource, std::move(callback));
    });
}
BENCHMARK(LocalFileSourceRanges)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainQFileReads(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& t : tiles()) {
            // The file is opened anew for each tile, so the time includes an open and a seek as
            // well as the read.
            QFile file(QString::fromStdString(archivePath));
            file.open(QIODevice::ReadOnly);
            file.seek(qint64(t.offset));
            bytes += std::size_t(file.read(qint64(t.length)).size());
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(tiles().size()));
}
BENCHMARK(PlainQFileReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
