// A region download killed part way and started again by a new process
// completes with what the first one stored, fetching that part no more.
#include <support/event_loop.hpp>
#include <support/http_test_server.hpp>

#include <vdr/storage/offline_database.hpp>

#include "../storage/sqlite_test_support.hpp"

#include <gtest/gtest.h>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <string>
#include <vector>

using namespace vdr;
using namespace vdr::test;

namespace {

// Runs one downloader process and gathers the status lines it prints. Nothing is collected until
// read() is called, so the waiting conditions below call it on each check.
struct Child {
    QProcess process;
    QByteArray pending;
    std::vector<std::vector<std::string>> statuses;  // state, completed, required, tiles, required tiles

    void start(const std::string& file, std::int64_t region) {
        process.start(QStringLiteral(VELDRA_REGION_DOWNLOADER),
                      {QString::fromStdString(file), QString::number(region)});
    }
    // Output can arrive cut at any point, so an unfinished line stays in pending until a later
    // call brings its newline. "status inactive 343 343 341 341" is stored as five fields, the
    // first being the state word.
    void read() {
        pending += process.readAllStandardOutput();
        int newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline);
            pending.remove(0, newline + 1);
            if (!line.startsWith("status "))
                continue;
            std::vector<std::string> fields;
            for (const QByteArray& field : line.mid(7).split(' '))
                fields.push_back(field.toStdString());
            statuses.push_back(fields);
        }
    }
    // Gives 0 before the first status has arrived, so it can be polled from the start. Pass 1 to 4
    // only: field 0 is a word, on which std::stoull throws.
    std::uint64_t last(std::size_t field) const { return statuses.empty() ? 0 : std::stoull(statuses.back()[field]); }
};

}  // namespace

TEST(RegionDownloadResume, ContinuesWhereAKilledProcessStopped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath(QStringLiteral("offline.db")).toStdString();

    HttpTestServer server;
    // Counts requests by target over both processes, since one server answers them both; the copy
    // taken after the kill is what tells the two apart.
    std::map<std::string, int> asked;
    server.setHandler([&](const HttpTestServer::Request& request) {
        ++asked[request.target];
        if (request.target == "/style.json") {
            return HttpTestServer::Reply{200,
                                         {},
                                         R"({"version":8,"sources":{"v":{"type":"vector","url":")" +
                                             server.url("/tiles.json") + R"("}},"layers":[]})"};
        }
        if (request.target == "/tiles.json") {
            return HttpTestServer::Reply{200,
                                         {},
                                         R"({"tilejson":"2.2.0","minzoom":0,"maxzoom":4,"tiles":[")" +
                                             server.url("/t/{z}/{x}/{y}.pbf") + R"("]})"};
        }
        HttpTestServer::Reply reply{200, {}, "tile " + request.target};
        // Slow enough to be killed part way.
        reply.pieces = 2;
        reply.interval = std::chrono::milliseconds(5);
        return reply;
    });

    std::int64_t regionID = 0;
    {
        // The block ends the life of this database object before a child opens the file. Only the
        // region's id is carried further.
        OfflineDatabase db(file, TileServerOptions());
        auto region =
            db.createRegion(PyramidRegionDefinition{server.url("/style.json"),
                                                    GeoBounds(GeoPoint(-90, -180), GeoPoint(90, 180)), 0, 4, 1, true},
                            {});
        ASSERT_TRUE(region);
        regionID = region->id;
    }
    // The region covers the world at zooms 0 to 4, with four times as many tiles at each step: 341
    // in all.
    const std::uint64_t tiles = 1 + 4 + 16 + 64 + 256;

    Child first;
    first.start(file, regionID);
    ASSERT_TRUE(first.process.waitForStarted(5000));
    ASSERT_TRUE(waitFor(
        [&] {
            first.read();
            // Waits until the first process reports at least 64 of the 341 tiles, so there is
            // something to resume from and still plenty left to fetch.
            return first.last(3) >= 64;
        },
        30000));
    first.process.kill();
    ASSERT_TRUE(first.process.waitForFinished(5000));
    // Status lines printed between the last poll and the kill are still unread. Without this call
    // storedBefore could be too low, and the limit on refetched tiles at the end would be looser
    // than it should be.
    first.read();
    const std::uint64_t storedBefore = first.last(3);
    ASSERT_LT(storedBefore, tiles) << "the first process finished before it was killed";
    ASSERT_EQ(sqlite3(file, "PRAGMA integrity_check"), "ok");
    // Must be a copy, because the handler keeps counting in the original while the second process
    // runs.
    const auto askedBefore = asked;

    Child second;
    second.start(file, regionID);
    ASSERT_TRUE(second.process.waitForStarted(5000));
    ASSERT_TRUE(waitFor(
        [&] {
            second.read();
            // The empty check has to come first, as back() on an empty vector is undefined.
            return !second.statuses.empty() && second.statuses.back()[0] == "inactive";
        },
        30000));
    EXPECT_TRUE(second.process.waitForFinished(5000));
    EXPECT_EQ(second.process.exitCode(), 0);

    // Complete, with every figure as required, and never above it on the way.
    EXPECT_EQ(second.last(1), tiles + 2);
    EXPECT_EQ(second.last(2), tiles + 2);
    EXPECT_EQ(second.last(3), tiles);
    EXPECT_EQ(second.last(4), tiles);
    for (const auto& status : second.statuses) {
        EXPECT_LE(std::stoull(status[1]), std::stoull(status[2]));
        EXPECT_LE(std::stoull(status[3]), std::stoull(status[4]));
    }
    // The tiles the first process stored were not fetched again.
    std::uint64_t refetched = 0;
    for (const auto& [target, count] : asked) {
        // The count() test guards at(), which throws for a tile that only the second process asked
        // for.
        if (target.starts_with("/t/") && askedBefore.count(target) && count > askedBefore.at(target))
            ++refetched;
    }
    std::uint64_t askedFirst = 0;
    for (const auto& [target, count] : askedBefore)
        askedFirst += target.starts_with("/t/") ? 1 : 0;
    // Tiles that were requested but not yet reported as stored at the kill may be fetched again.
    // With 90 asked for and 70 reported, up to 20 repeats are allowed.
    EXPECT_LE(refetched, askedFirst - storedBefore);
    // Counts the rows linked to the region in the file itself, independently of the figures the
    // child reported.
    EXPECT_EQ(sqlite3(file, "SELECT COUNT(*) FROM region_tiles WHERE region_id = " + std::to_string(regionID)),
              std::to_string(tiles));
}
