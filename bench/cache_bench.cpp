// Cache writes and reads of 10,000 tiles through OfflineDatabase,
// beside the bare sqlite3 C API running the same statements on the same schema
// (the peer stores every payload raw, and reads with an update of the access
// time and a select, or with the one update that returns the row, as the
// cache does); then what deflate and inflate cost at each setting, and at the
// cache's own on one payload.
#include <vdr/storage/offline_database.hpp>
#include <vdr/storage/offline_schema.hpp>
#include <vdr/storage/sqlite.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/io.hpp>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace vdr;

namespace {

constexpr int tileCount = 10000;
constexpr std::size_t tileSize = 20 * 1024;
// Distinct synthetic payloads cycled through the writes, built before the
// clock starts: making them is no part of either side's cost.
constexpr int poolSize = 64;

// Half-compressible payloads, like vector tiles.
std::string payload(int i) {
    std::mt19937 random(i);
    std::string data(tileSize, '\0');
    for (std::size_t j = 0; j < data.size(); ++j)
        data[j] = (j % 2) ? char(random() & 0xff) : char('a' + j % 7);
    return data;
}

// Argument 0 of the write-read cases: half-compressible payloads; 1: the same
// gzipped, as tile servers send vector tiles (about 16 KB each); 2: the real
// vector tiles of the archives below, inflated, as a client that undid the
// server's gzip hands them over (about 2 KB on average, most under 1 KB).
enum PayloadKind { HalfCompressible = 0, Gzipped = 1, RealTiles = 2 };

// Every tile of the example map's archive and of the vector fixture archive,
// inflated: real vector tiles of zooms 0 to 5.
const std::vector<std::string>& realTiles() {
    static const std::vector<std::string> tiles = [] {
        std::vector<std::string> result;
        for (const char* file : {VELDRA_FIXTURES "/../../examples/data/world.mbtiles",
                                 VELDRA_FIXTURES "/storage/mbtiles/vector.mbtiles"}) {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
                throw std::runtime_error(std::string("cannot open ") + file);
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(db, "SELECT tile_data FROM tiles ORDER BY zoom_level, tile_column, tile_row", -1,
                               &select, nullptr);
            while (sqlite3_step(select) == SQLITE_ROW) {
                const std::string_view data(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                                            std::size_t(sqlite3_column_bytes(select, 0)));
                result.push_back(util::isCompressed(data) ? util::decompress(data) : std::string(data));
            }
            sqlite3_finalize(select);
            sqlite3_close(db);
        }
        if (result.empty())
            throw std::runtime_error("no real tiles");
        return result;
    }();
    return tiles;
}

const std::vector<std::shared_ptr<const std::string>>& payloads(std::int64_t kind) {
    static const auto build = [](bool gzipped) {
        std::vector<std::shared_ptr<const std::string>> pool;
        for (int i = 0; i < poolSize; ++i) {
            std::string data = payload(i);
            pool.push_back(std::make_shared<const std::string>(gzipped ? util::compress(data, 31) : std::move(data)));
        }
        return pool;
    };
    static const auto plain = build(false);
    static const auto gzipped = build(true);
    static const auto real = [] {
        std::vector<std::shared_ptr<const std::string>> pool;
        for (const auto& data : realTiles())
            pool.push_back(std::make_shared<const std::string>(data));
        return pool;
    }();
    return kind == Gzipped ? gzipped : kind == RealTiles ? real : plain;
}

// Both sides run on the benchmark's thread: its processor time (user and
// kernel) is their cost, whatever else the machine runs meanwhile. The two
// parts apart show what is SQLite's and our code (user) and what is the
// file system's (kernel): on tmpfs the journal's files cost as much as the rest.
struct Clocks {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }();
    double user = 0, kernel = 0;
    Clocks() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        user = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6;
        kernel = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    }
};

void report(benchmark::State& state, const Clocks& start, const Clocks& written, const Clocks& reading,
            const Clocks& read) {
    state.counters["writes/s"] = tileCount / std::chrono::duration<double>(written.wall - start.wall).count();
    state.counters["reads/s"] = tileCount / std::chrono::duration<double>(read.wall - reading.wall).count();
    state.counters["writes/cpu_s"] = tileCount / (written.cpu - start.cpu);
    state.counters["reads/cpu_s"] = tileCount / (read.cpu - reading.cpu);
    // Microseconds per entry.
    state.counters["write_user_us"] = (written.user - start.user) * 1e6 / tileCount;
    state.counters["write_kernel_us"] = (written.kernel - start.kernel) * 1e6 / tileCount;
    state.counters["read_user_us"] = (read.user - reading.user) * 1e6 / tileCount;
    state.counters["read_kernel_us"] = (read.kernel - reading.kernel) * 1e6 / tileCount;
}

// glibc hands the top of the heap back to the system whenever what was
// freed last lay there, which after a read whose buffers were the last
// allocations means fresh pages, faulted in, at the next: a cost of the
// allocator's guess, not of either side. Both sides run without it.
void keepTheHeap() {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

Resource tile(int i) {
    return Resource::tile("https://tiles.example.com/{z}/{x}/{y}.pbf", 1, i % 1024, i / 1024, 14,
                          Resource::TileScheme::XYZ);
}

void BM_OfflineDatabaseWriteRead(benchmark::State& state) {
    keepTheHeap();
    const auto& pool = payloads(state.range(0));
    std::vector<Resource> tiles;
    for (int i = 0; i < tileCount; ++i)
        tiles.push_back(tile(i));
    for (auto _ : state) {
        QTemporaryDir dir;
        OfflineDatabase db(dir.filePath(QStringLiteral("cache.db")).toStdString(), TileServerOptions());
        db.setMaximumAmbientCacheSize(std::uint64_t(1) << 40);
        const Clocks start;
        for (int i = 0; i < tileCount; ++i) {
            Response response;
            response.data = pool[std::size_t(i) % pool.size()];
            db.put(tiles[std::size_t(i)], response);
        }
        const Clocks written;
        // Reads set the access time to the current second: one later than any
        // write's, as the peer's reads set a later time than its writes. An
        // unchanged time would spare SQLite the row's pages.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const Clocks reading;
        std::size_t bytes = 0;
        for (int i = 0; i < tileCount; ++i) {
            auto back = db.get(tiles[std::size_t(i)]);
            bytes += back && back->data ? back->data->size() : 0;
        }
        const Clocks read;
        benchmark::DoNotOptimize(bytes);
        report(state, start, written, reading, read);
    }
}

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Arguments: the payload kind, the file format (0 SQLite's default, 1 the
// cache's) and the read (0 an update of the access time, then a select; 1 the
// one update that returns the row, as the cache reads).
void BM_BareSqliteWriteRead(benchmark::State& state) {
    keepTheHeap();
    const auto& pool = payloads(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        sqlite3* db = nullptr;
        check(sqlite3_open(dir.filePath(QStringLiteral("bare.db")).toUtf8().constData(), &db), db);
        check(sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;",
                           nullptr, nullptr, nullptr),
              db);
        // Argument 1 set: the cache's own file format, whose incremental
        // vacuum keeps pointer-map pages that every new page updates.
        if (state.range(1))
            check(sqlite3_exec(db, "PRAGMA auto_vacuum = INCREMENTAL", nullptr, nullptr, nullptr), db);
        check(sqlite3_exec(db, offlineDatabaseSchema, nullptr, nullptr, nullptr), db);
        sqlite3_stmt *update, *insert, *touch, *select, *touchReturning;
        sqlite3_prepare_v2(db,
                           "UPDATE tiles SET modified = ?1, etag = ?2, expires = ?3, must_revalidate = ?4, accessed = "
                           "?5, data = ?6, compressed = ?7 WHERE url_template = ?8 AND pixel_ratio = ?9 AND x = ?10 "
                           "AND y = ?11 AND z = ?12",
                           -1, &update, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO tiles (url_template, pixel_ratio, x, y, z, modified, must_revalidate, etag, "
                           "expires, accessed, data, compressed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                           "?11, ?12)",
                           -1, &insert, nullptr);
        sqlite3_prepare_v2(db,
                           "UPDATE tiles SET accessed = ?1 WHERE url_template = ?2 AND pixel_ratio = ?3 AND x = ?4 "
                           "AND y = ?5 AND z = ?6",
                           -1, &touch, nullptr);
        sqlite3_prepare_v2(db,
                           "SELECT etag, expires, must_revalidate, modified, data, compressed FROM tiles WHERE "
                           "url_template = ?1 AND pixel_ratio = ?2 AND x = ?3 AND y = ?4 AND z = ?5",
                           -1, &select, nullptr);
        sqlite3_prepare_v2(db,
                           "UPDATE tiles SET accessed = ?1 WHERE url_template = ?2 AND pixel_ratio = ?3 AND x = ?4 "
                           "AND y = ?5 AND z = ?6 RETURNING etag, expires, must_revalidate, modified, data, "
                           "compressed",
                           -1, &touchReturning, nullptr);
        const bool returning = state.range(2) != 0;
        const char* tmpl = "https://tiles.example.com/{z}/{x}/{y}.pbf";
        const Clocks start;
        for (int i = 0; i < tileCount; ++i) {
            const std::string& data = *pool[std::size_t(i) % pool.size()];
            sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr);
            sqlite3_bind_null(update, 1);
            sqlite3_bind_null(update, 2);
            sqlite3_bind_null(update, 3);
            sqlite3_bind_int(update, 4, 0);
            sqlite3_bind_int64(update, 5, i);
            sqlite3_bind_blob(update, 6, data.data(), int(data.size()), SQLITE_STATIC);
            sqlite3_bind_int(update, 7, 0);
            sqlite3_bind_text(update, 8, tmpl, -1, SQLITE_STATIC);
            sqlite3_bind_int(update, 9, 1);
            sqlite3_bind_int(update, 10, i % 1024);
            sqlite3_bind_int(update, 11, i / 1024);
            sqlite3_bind_int(update, 12, 14);
            check(sqlite3_step(update), db);
            sqlite3_reset(update);
            if (sqlite3_changes(db) == 0) {
                sqlite3_bind_text(insert, 1, tmpl, -1, SQLITE_STATIC);
                sqlite3_bind_int(insert, 2, 1);
                sqlite3_bind_int(insert, 3, i % 1024);
                sqlite3_bind_int(insert, 4, i / 1024);
                sqlite3_bind_int(insert, 5, 14);
                sqlite3_bind_null(insert, 6);
                sqlite3_bind_int(insert, 7, 0);
                sqlite3_bind_null(insert, 8);
                sqlite3_bind_null(insert, 9);
                sqlite3_bind_int64(insert, 10, i);
                sqlite3_bind_blob(insert, 11, data.data(), int(data.size()), SQLITE_STATIC);
                sqlite3_bind_int(insert, 12, 0);
                check(sqlite3_step(insert), db);
                sqlite3_reset(insert);
            }
            sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        }
        const Clocks written;
        std::size_t bytes = 0;
        for (int i = 0; i < tileCount; ++i) {
            if (returning) {
                sqlite3_bind_int64(touchReturning, 1, tileCount + i);
                sqlite3_bind_text(touchReturning, 2, tmpl, -1, SQLITE_STATIC);
                sqlite3_bind_int(touchReturning, 3, 1);
                sqlite3_bind_int(touchReturning, 4, i % 1024);
                sqlite3_bind_int(touchReturning, 5, i / 1024);
                sqlite3_bind_int(touchReturning, 6, 14);
                if (sqlite3_step(touchReturning) == SQLITE_ROW) {
                    const auto* blob = static_cast<const char*>(sqlite3_column_blob(touchReturning, 4));
                    const std::string data(blob, std::size_t(sqlite3_column_bytes(touchReturning, 4)));
                    bytes += data.size();
                    check(sqlite3_step(touchReturning), db);  // commits
                }
                sqlite3_reset(touchReturning);
                continue;
            }
            // A later access time than the write's, as a read some time after it sets.
            sqlite3_bind_int64(touch, 1, tileCount + i);
            sqlite3_bind_text(touch, 2, tmpl, -1, SQLITE_STATIC);
            sqlite3_bind_int(touch, 3, 1);
            sqlite3_bind_int(touch, 4, i % 1024);
            sqlite3_bind_int(touch, 5, i / 1024);
            sqlite3_bind_int(touch, 6, 14);
            check(sqlite3_step(touch), db);
            sqlite3_reset(touch);
            sqlite3_bind_text(select, 1, tmpl, -1, SQLITE_STATIC);
            sqlite3_bind_int(select, 2, 1);
            sqlite3_bind_int(select, 3, i % 1024);
            sqlite3_bind_int(select, 4, i / 1024);
            sqlite3_bind_int(select, 5, 14);
            // A reader keeps the bytes past the statement's reset, as the cache's caller does.
            if (sqlite3_step(select) == SQLITE_ROW) {
                const auto* blob = static_cast<const char*>(sqlite3_column_blob(select, 4));
                const std::string data(blob, std::size_t(sqlite3_column_bytes(select, 4)));
                bytes += data.size();
            }
            sqlite3_reset(select);
        }
        const Clocks read;
        benchmark::DoNotOptimize(bytes);
        for (auto* s : {update, insert, touch, select, touchReturning})
            sqlite3_finalize(s);
        sqlite3_close(db);
        report(state, start, written, written, read);
    }
}

// What the deflate settings cost and save, to choose the cache's. Sets: 0 the
// half-compressible payloads above, 1 what else the cache holds (glyph ranges,
// JSON, text), 2 the seeded polygon tiles of the vector tile bench, 3 the real
// vector tiles of the archives.
enum SampleSet { Payloads = 0, Others = 1, PolygonTiles = 2, Real = 3 };

const std::vector<std::string>& samples(std::int64_t set) {
    static const auto read = [](const char* folder, const char* extension) {
        std::vector<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(std::string(VELDRA_FIXTURES) + folder)) {
            if (entry.path().extension() == extension)
                result.push_back(util::readFile(entry.path().string()).value_or(""));
        }
        return result;
    };
    static const std::vector<std::string> plain = [] {
        std::vector<std::string> result;
        for (int i = 0; i < 16; ++i)
            result.push_back(payload(i));
        return result;
    }();
    static const std::vector<std::string> others = [] {
        auto result = read("/text", ".pbf");
        for (auto& json : read("/tile/gdal", ".json"))
            result.push_back(std::move(json));
        result.push_back(util::readFile(VELDRA_FIXTURES "/core/compression/text.txt").value_or(""));
        return result;
    }();
    static const std::vector<std::string> polygons = read("/tile/bench", ".mvt");
    switch (set) {
        case Payloads:
            return plain;
        case Others:
            return others;
        case PolygonTiles:
            return polygons;
        default:
            return realTiles();
    }
}

// Arguments: the level, the strategy (0 zlib's usual search, 1 runs of one
// byte, 2 Huffman codes only, 3 the greedy encoder; the level does not change
// the last three) and the sample set. Deflate and inflate both count: the cache pays the one on every
// write and the other on every read.
void deflateSettings(benchmark::internal::Benchmark* b) {
    for (std::int64_t set : {Payloads, Others, PolygonTiles, Real}) {
        b->Args({1, 1, set})->Args({1, 2, set})->Args({1, 3, set});
        for (std::int64_t level = 1; level <= 6; ++level)
            b->Args({level, 0, set});
    }
}

void BM_CompressLevel(benchmark::State& state) {
    const int level = int(state.range(0));
    const auto strategy = util::DeflateStrategy(state.range(1));
    const auto& tiles = samples(state.range(2));
    std::size_t raw = 0;
    std::size_t packed = 0;
    std::size_t kept = 0;
    for (auto _ : state) {
        raw = packed = kept = 0;
        for (const auto& tile : tiles) {
            raw += tile.size();
            const std::size_t size = util::compress(tile, 15, level, strategy).size();
            packed += size;
            kept += std::min(size, tile.size());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * raw));
    state.counters["stored_fraction"] = double(packed) / double(raw);
    // What the cache keeps: entries that do not get shorter are stored raw.
    state.counters["kept_fraction"] = double(kept) / double(raw);
}

void BM_DecompressLevel(benchmark::State& state) {
    const int level = int(state.range(0));
    const auto strategy = util::DeflateStrategy(state.range(1));
    std::vector<std::string> packed;
    std::size_t raw = 0;
    for (const auto& tile : samples(state.range(2))) {
        packed.push_back(util::compress(tile, 15, level, strategy));
        raw += tile.size();
    }
    for (auto _ : state) {
        for (const auto& data : packed)
            benchmark::DoNotOptimize(util::decompress(data, 47));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * raw));
}

// Deflate and inflate of one payload of a kind at the cache's settings,
// against the bare writes and reads of a whole payload above.
void BM_PayloadDeflate(benchmark::State& state) {
    const auto& pool = payloads(state.range(0));
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(OfflineDatabase::packForStorage(*pool[i++ % pool.size()]));
}

void BM_PayloadInflate(benchmark::State& state) {
    std::vector<std::string> packed;
    for (const auto& data : payloads(state.range(0))) {
        if (auto stored = OfflineDatabase::packForStorage(*data))
            packed.push_back(std::move(*stored));
    }
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(util::decompress(packed[i++ % packed.size()], 47));
}

// One page-count pragma inside a write transaction, as each cached write
// runs three: through the Qt SQL layer, and through the bare C API. Argument
// 0: PRAGMA freelist_count (a header read); 1: PRAGMA page_count, which SQLite
// prepares again at every run.
const char* pragmaOf(std::int64_t which) {
    return which ? "PRAGMA page_count" : "PRAGMA freelist_count";
}

void BM_PragmaThroughLayer(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = ostrel::sqlite::Database::open(dir.filePath(QStringLiteral("layer.db")).toStdString(),
                                             ostrel::sqlite::ReadWriteCreate);
    db.exec(offlineDatabaseSchema);
    ostrel::sqlite::Statement pragma(db, pragmaOf(state.range(0)));
    ostrel::sqlite::Transaction transaction(db, ostrel::sqlite::Transaction::Immediate);
    std::int64_t sum = 0;
    for (auto _ : state) {
        ostrel::sqlite::Query query(pragma);
        query.run();
        sum += query.get<std::int64_t>(0);
    }
    benchmark::DoNotOptimize(sum);
    transaction.commit();
}

void BM_PragmaBare(benchmark::State& state) {
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    check(sqlite3_open(dir.filePath(QStringLiteral("bare.db")).toUtf8().constData(), &db), db);
    check(sqlite3_exec(db, offlineDatabaseSchema, nullptr, nullptr, nullptr), db);
    sqlite3_stmt* pragma = nullptr;
    check(sqlite3_prepare_v2(db, pragmaOf(state.range(0)), -1, &pragma, nullptr), db);
    check(sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr), db);
    std::int64_t sum = 0;
    for (auto _ : state) {
        check(sqlite3_step(pragma), db);
        sum += sqlite3_column_int64(pragma, 0);
        sqlite3_reset(pragma);
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(pragma);
    check(sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_CompressLevel)->Apply(deflateSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressLevel)->Apply(deflateSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadDeflate)->Arg(HalfCompressible)->Arg(RealTiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PayloadInflate)->Arg(HalfCompressible)->Arg(RealTiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OfflineDatabaseWriteRead)
    ->Arg(HalfCompressible)
    ->Arg(Gzipped)
    ->Arg(RealTiles)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqliteWriteRead)
    ->ArgsProduct({{HalfCompressible, Gzipped, RealTiles}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PragmaThroughLayer)->Arg(0)->Arg(1);
BENCHMARK(BM_PragmaBare)->Arg(0)->Arg(1);
