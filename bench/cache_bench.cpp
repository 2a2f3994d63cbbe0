// Cache writes and reads of 10,000 tiles of 20 KB through OfflineDatabase,
// beside the bare sqlite3 C API running the same statements on the same schema.
#include <vdr/storage/offline_database.hpp>
#include <vdr/storage/offline_schema.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/io.hpp>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace vdr;

namespace {

constexpr int tileCount = 10000;
constexpr std::size_t tileSize = 20 * 1024;

// Half-compressible payloads, like vector tiles.
std::string payload(int i) {
    std::mt19937 random(i);
    std::string data(tileSize, '\0');
    for (std::size_t j = 0; j < data.size(); ++j)
        data[j] = (j % 2) ? char(random() & 0xff) : char('a' + j % 7);
    return data;
}

Resource tile(int i) {
    return Resource::tile("https://tiles.example.com/{z}/{x}/{y}.pbf", 1, i % 1024, i / 1024, 14,
                          Resource::TileScheme::XYZ);
}

void BM_OfflineDatabaseWriteRead(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        OfflineDatabase db(dir.filePath(QStringLiteral("cache.db")).toStdString(), TileServerOptions());
        db.setMaximumAmbientCacheSize(std::uint64_t(1) << 40);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < tileCount; ++i) {
            Response response;
            response.data = std::make_shared<const std::string>(payload(i));
            db.put(tile(i), response);
        }
        const auto written = std::chrono::steady_clock::now();
        std::size_t bytes = 0;
        for (int i = 0; i < tileCount; ++i) {
            auto back = db.get(tile(i));
            bytes += back && back->data ? back->data->size() : 0;
        }
        const auto read = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bytes);
        state.counters["writes/s"] = tileCount / std::chrono::duration<double>(written - start).count();
        state.counters["reads/s"] = tileCount / std::chrono::duration<double>(read - written).count();
    }
}

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_BareSqliteWriteRead(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        sqlite3* db = nullptr;
        check(sqlite3_open(dir.filePath(QStringLiteral("bare.db")).toUtf8().constData(), &db), db);
        check(sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;",
                           nullptr, nullptr, nullptr),
              db);
        check(sqlite3_exec(db, offlineDatabaseSchema, nullptr, nullptr, nullptr), db);
        sqlite3_stmt *update, *insert, *touch, *select;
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
        const char* tmpl = "https://tiles.example.com/{z}/{x}/{y}.pbf";
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < tileCount; ++i) {
            const std::string data = payload(i);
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
        const auto written = std::chrono::steady_clock::now();
        std::size_t bytes = 0;
        for (int i = 0; i < tileCount; ++i) {
            sqlite3_bind_int64(touch, 1, i);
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
            if (sqlite3_step(select) == SQLITE_ROW)
                bytes += std::size_t(sqlite3_column_bytes(select, 4));
            sqlite3_reset(select);
        }
        const auto read = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bytes);
        for (auto* s : {update, insert, touch, select})
            sqlite3_finalize(s);
        sqlite3_close(db);
        state.counters["writes/s"] = tileCount / std::chrono::duration<double>(written - start).count();
        state.counters["reads/s"] = tileCount / std::chrono::duration<double>(read - written).count();
    }
}

// The deflate levels on the vector tiles of the fixtures and on the payloads
// above: what each costs and how much it saves, to choose the cache's level.
const std::vector<std::string>& sampleTiles() {
    static const std::vector<std::string> tiles = [] {
        std::vector<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(VELDRA_FIXTURES "/tile/bench")) {
            if (entry.path().extension() == ".mvt")
                result.push_back(util::readFile(entry.path().string()).value_or(""));
        }
        for (int i = 0; i < 16; ++i)
            result.push_back(payload(i));
        return result;
    }();
    return tiles;
}

// Argument 0 is level 1 with runs of one byte only, the others are levels.
void BM_CompressLevel(benchmark::State& state) {
    const int level = state.range(0) ? int(state.range(0)) : 1;
    const auto strategy = state.range(0) ? util::DeflateStrategy::Default : util::DeflateStrategy::RunLength;
    const auto& tiles = sampleTiles();
    std::size_t raw = 0;
    std::size_t packed = 0;
    for (auto _ : state) {
        raw = packed = 0;
        for (const auto& tile : tiles) {
            raw += tile.size();
            packed += util::compress(tile, 15, level, strategy).size();
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * raw));
    state.counters["stored_fraction"] = double(packed) / double(raw);
}

}  // namespace

BENCHMARK(BM_CompressLevel)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfflineDatabaseWriteRead)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqliteWriteRead)->Iterations(1)->Unit(benchmark::kMillisecond);
