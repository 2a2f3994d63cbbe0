// Tests that start processes, kept apart so that the other storage suites can
// run whole under ThreadSanitizer, which cannot follow a multi-threaded fork.
#include <vdr/storage/offline_database.hpp>

#include "../storage/sqlite_test_support.hpp"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace vdr;

TEST(CacheDurability, SurvivesKillsMidWrite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath(QStringLiteral("cache.db")).toStdString();
    const auto sql = [&](const std::string& text) { return test::sqlite3(file, text); };
    {
        // Made here; from then on the child processes own the file.
        OfflineDatabase made(file, TileServerOptions());
    }
    std::set<int> done;
    int next = 0;
    for (int round = 0; round < 12; ++round) {
        QProcess child;
        child.start(QStringLiteral(VELDRA_CACHE_WRITER),
                    {QString::fromStdString(file), QString::number(next), QStringLiteral("100000")});
        ASSERT_TRUE(child.waitForStarted(5000));
        const int target = 3 + int(QRandomGenerator::global()->bounded(25));
        int seen = 0;
        QByteArray pending;
        QElapsedTimer timer;
        timer.start();
        while (seen < target && timer.elapsed() < 20000) {
            child.waitForReadyRead(100);
            pending += child.readAllStandardOutput();
            int newline;
            while ((newline = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(newline);
                pending.remove(0, newline + 1);
                if (line.startsWith("done ")) {
                    done.insert(line.mid(5).toInt());
                    ++seen;
                }
            }
        }
        // Kill in the middle of the next write (after a random pause).
        QThread::usleep(QRandomGenerator::global()->bounded(3000));
        child.kill();
        child.waitForFinished(5000);
        pending += child.readAllStandardOutput();
        for (const QByteArray& line : pending.split('\n')) {
            if (line.startsWith("done "))
                done.insert(line.mid(5).toInt());
        }
        ASSERT_GT(seen, 0) << "round " << round;
        next += 100000;

        ASSERT_EQ(sql("PRAGMA integrity_check"), "ok") << "round " << round;
    }
    // Every write that was reported done is there, whole.
    OfflineDatabase reopened(file, TileServerOptions());
    EXPECT_EQ(reopened.pragmaValue("PRAGMA user_version"), 6);
    for (int i : done) {
        const auto back = reopened.get(Resource::source("https://example.com/r/" + std::to_string(i)));
        ASSERT_TRUE(back && back->data) << i;
        EXPECT_EQ(*back->data, std::string(3000 + i % 97, char('a' + i % 26)) + std::to_string(i));
    }
    EXPECT_GE(done.size(), 12u * 3);
}

// Processes that open one new cache file, or one of the previous schema, at
// the same moment: one makes or migrates the schema, the others find it done,
// and nobody fails to open the file.
TEST(CacheDurability, ProcessesOpeningOneFileTogetherAllOpenIt) {
    constexpr int children = 8;
    constexpr int writes = 20;
    for (int round = 0; round < 8; ++round) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string file = dir.filePath(QStringLiteral("cache.db")).toStdString();
        const bool previousVersion = round % 2 == 1;
        if (previousVersion)
            test::sqlite3(file, std::string(test::legacySchema) + "PRAGMA user_version = 5");
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int c = 0; c < children; ++c) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->start(
                QStringLiteral(VELDRA_CACHE_WRITER),
                {QString::fromStdString(file), QString::number(c * writes), QString::number(writes)});
        }
        for (int c = 0; c < children; ++c) {
            QProcess& child = *processes[std::size_t(c)];
            ASSERT_TRUE(child.waitForFinished(30000)) << "round " << round << " child " << c;
            EXPECT_EQ(child.exitCode(), 0);
            const QByteArray errors = child.readAllStandardError();
            EXPECT_FALSE(errors.contains("Can't"))
                << "round " << round << " child " << c << ": " << errors.toStdString();
            EXPECT_EQ(child.readAllStandardOutput().count("done "), writes) << "round " << round << " child " << c;
        }
        ASSERT_EQ(test::sqlite3(file, "PRAGMA integrity_check"), "ok");
        ASSERT_EQ(test::sqlite3(file, "PRAGMA user_version"), "6");
        // The previous version's file holds one resource of its own.
        ASSERT_EQ(test::sqlite3(file, "SELECT COUNT(*) FROM resources"),
                  std::to_string(children * writes + (previousVersion ? 1 : 0)));
    }
}
