/*
 * Exercises the SQLite wrapper against real database files: opening, executing, binding, reading,
 * errors, transactions and the execution counter. The tests open a Database on a path in a
 * temporary directory, prepare a Statement on it, and let a Query borrow that Statement to bind
 * values and step through rows. Written data is often checked through the sqlite3 command-line
 * tool, so a mistake made the same way in writing and in reading does not cancel out. Those tests
 * need the tool on the PATH, and since it is another process it sees committed data only.
 */
#include <vdr/storage/sqlite.hpp>

#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <sys/mman.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

using namespace ostrel::sqlite;
using vdr::test::sqlite3;

namespace {

// GoogleTest builds a new fixture for each test, so every test has its own empty directory and
// file names may repeat between tests. The directory goes away with the fixture, after the
// databases local to the test body have been closed.
class Sqlite : public ::testing::Test {
protected:
    // Only builds a name inside the directory. Whether the file comes into being is decided by the
    // flags passed to Database::open.
    std::string path(const char* name = "test.db") const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }

    QTemporaryDir dir;
};

// Runs f and hands back the wrapper's exception by value, so the caller can check both code and
// text. If nothing is thrown, a non-fatal failure is recorded and a placeholder with code 0 is
// returned, which lets the caller's remaining checks still run. Exceptions of other types pass
// through.
template <typename F>
Exception catchSqlite(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no ostrel::sqlite::Exception";
    return Exception(0, "");
}

}  // namespace

TEST_F(Sqlite, OpenFlagsBecomeConnectOptions) {
    // An ordinary path needs no connect option, while one that starts with "file:" must add the
    // URI option, because SQLite would otherwise take the prefix as part of a file name.
    struct Case {
        std::string path;
        int flags;
        const char* options;
    } cases[] = {
        {path("a.db"), ReadWriteCreate, ""},
        {"file:" + path("b.db"), ReadWriteCreate, "QSQLITE_OPEN_URI"},
    };
    for (const auto& c : cases) {
        Database db = Database::open(c.path, c.flags);
        EXPECT_EQ(db.connectOptions(), c.options) << c.path;
    }
    // Read-only needs an existing file.
    Database::open(path("ro.db"), ReadWriteCreate).exec("CREATE TABLE t (x)");
    EXPECT_EQ(Database::open(path("ro.db"), ReadOnly).connectOptions(), "QSQLITE_OPEN_READONLY");
    // With both conditions met the options are joined by a semicolon, read-only first.
    EXPECT_EQ(Database::open("file:" + path("ro.db"), ReadOnly).connectOptions(),
              "QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
}

TEST_F(Sqlite, OpenFailureIsCantOpen) {
    // SQLite creates a missing file but not missing directories, so this fails in spite of
    // ReadWriteCreate.
    const Exception e = catchSqlite([&] { Database::open(path("missing/dir/x.db"), ReadWriteCreate); });
    EXPECT_EQ(e.code, ResultCode::CantOpen);
    EXPECT_STREQ(e.what(), "Error opening the database.");
    // Read-only never creates the file.
    EXPECT_EQ(catchSqlite([&] { Database::open(path("absent.db"), ReadOnly); }).code, ResultCode::CantOpen);
}

TEST_F(Sqlite, ConnectionNamesAreDistinctOnOneThread) {
    // Both connections are open at the same time on one file. Qt keeps connections in a registry
    // by name, and adding one under a name in use replaces the older, so the names have to differ.
    Database a = Database::open(path("a.db"), ReadWriteCreate);
    Database b = Database::open(path("a.db"), ReadWriteCreate);
    EXPECT_NE(a.connectionName(), b.connectionName());
}

TEST_F(Sqlite, BusyTimeoutOnlyForPlainConnections) {
    Database db = Database::open(path(), ReadWriteCreate);
    db.setBusyTimeout(std::chrono::milliseconds(1500));
    EXPECT_EQ(db.connectOptions(), "QSQLITE_BUSY_TIMEOUT=1500");
    // This connection already carries the option for 1500 ms, so a second call must leave it as it
    // is.
    db.setBusyTimeout(std::chrono::milliseconds::max());
    EXPECT_EQ(db.connectOptions(), "QSQLITE_BUSY_TIMEOUT=1500");  // options already set stay
    Database fresh = Database::open(path("b.db"), ReadWriteCreate);
    // The largest millisecond count does not fit the option's 32-bit integer and is clamped to
    // 2147483647. It takes a connection without options to show this.
    fresh.setBusyTimeout(std::chrono::milliseconds::max());
    EXPECT_EQ(fresh.connectOptions(), "QSQLITE_BUSY_TIMEOUT=2147483647");
    fresh.exec("CREATE TABLE t (x)");  // reopened and usable

    // The read-only option is already set here, so the timeout is not added. The count below shows
    // that the connection still works after the call.
    Database ro = Database::open(path("b.db"), ReadOnly);
    ro.setBusyTimeout(std::chrono::milliseconds(10));
    EXPECT_EQ(ro.connectOptions(), "QSQLITE_OPEN_READONLY");
    Statement count(ro, "SELECT COUNT(*) FROM t");
    Query q(count);
    // COUNT(*) yields one row even for an empty table, so run returns true.
    EXPECT_TRUE(q.run());
}

TEST_F(Sqlite, ExecRunsEveryStatementOnce) {
    Database db = Database::open(path(), ReadWriteCreate);
    db.exec("CREATE TABLE t (x INTEGER);\nINSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);\n");
    // group_concat puts the values on one line. A statement that ran twice would show up as a
    // repeated value, such as "1,1,2".
    EXPECT_EQ(sqlite3(path(), "SELECT group_concat(x) FROM t"), "1,2");

    // The middle piece is misspelled on purpose. The value 3 before it and the value 4 after it
    // show how far execution came.
    const Exception e = catchSqlite([&] { db.exec("INSERT INTO t VALUES (3); SELEC 1; INSERT INTO t VALUES (4)"); });
    EXPECT_EQ(e.code, ResultCode::Error);
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
    // Pieces before the failing one stay executed; later ones never ran.
    EXPECT_EQ(sqlite3(path(), "SELECT group_concat(x) FROM t"), "1,2,3");
}

TEST_F(Sqlite, BindsAndReadsEveryType) {
    Database db = Database::open(path(), ReadWriteCreate);
    db.exec("CREATE TABLE v (i INTEGER, t TEXT, b BLOB, n)");
    // Parameters are counted from 1, as in ?1, while the columns read with get further down are
    // counted from 0.
    Statement insert(db, "INSERT INTO v (i, t, b, n) VALUES (?1, ?2, ?3, ?4)");
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end. The four bytes are a, 0, b and 0xff.
    const std::string blob("a\0b\xff", 4);
    // Pairs a bind call for one C++ type with the 64-bit value that must come back. The unsigned
    // 4294967295 must not turn into -1, true is stored as 1, and a TimePoint is stored as whole
    // seconds since the epoch.
    struct Row {
        std::int64_t expected;
        std::function<void(Query&)> bindInt;
    } rows[] = {
        {-1, [](Query& q) { q.bind(1, std::int8_t(-1)); }},
        {4294967295LL, [](Query& q) { q.bind(1, std::uint32_t(0xffffffffu)); }},
        {1, [](Query& q) { q.bind(1, true); }},
        {-9000000000LL, [](Query& q) { q.bind(1, std::int64_t(-9000000000LL)); }},
        {1700000000, [](Query& q) { q.bind(1, TimePoint(std::chrono::seconds(1700000000))); }},
    };
    for (auto& row : rows) {
        // A new Query on the same Statement in each round also shows that a statement can be
        // executed repeatedly with other values.
        Query q(insert);
        row.bindInt(q);
        q.bind(2, std::string("grüße"));
        q.bindBlob(3, blob.data(), blob.size());
        // An empty optional is bound as NULL.
        q.bind(4, std::optional<std::string>());
        // An INSERT yields no rows, so run returns false although the statement was executed. The
        // change count below confirms that.
        EXPECT_FALSE(q.run());
        EXPECT_EQ(q.changes(), 1u);
        EXPECT_GT(q.lastInsertRowId(), 0);
    }
    EXPECT_EQ(sqlite3(path(), "SELECT group_concat(i) FROM v"), "-1,4294967295,1,-9000000000,1700000000");
    // The three parts are "null" for n, "blob" for b and the length 4, which shows that the zero
    // byte did not cut the blob short.
    EXPECT_EQ(sqlite3(path(), "SELECT typeof(n) || typeof(b) || length(b) FROM v LIMIT 1"), "nullblob4");

    // Ordering by rowid gives the order of insertion, so result row i belongs to rows[i].
    Statement select(db, "SELECT i, t, b, n FROM v ORDER BY rowid");
    Query q(select);
    int i = 0;
    while (q.run()) {
        EXPECT_EQ(q.get<std::int64_t>(0), rows[i].expected);
        EXPECT_EQ(q.get<std::string>(1), "grüße");
        EXPECT_EQ(q.get<std::string>(2), blob);
        EXPECT_EQ(q.get<std::vector<std::uint8_t>>(2).size(), 4u);
        // Column 3 is NULL. Read as an optional it is empty, and read as a plain type it gives
        // that type's zero value: 0, "" or false.
        EXPECT_FALSE(q.get<std::optional<std::string>>(3));
        EXPECT_FALSE(q.get<std::optional<std::int64_t>>(3));
        EXPECT_FALSE(q.get<std::optional<TimePoint>>(3));
        EXPECT_EQ(q.get<std::int64_t>(3), 0);
        EXPECT_EQ(q.get<std::string>(3), "");
        EXPECT_FALSE(q.get<bool>(3));
        ++i;
    }
    // Without this count the test would also pass if the select returned no rows.
    EXPECT_EQ(i, 5);
}

TEST_F(Sqlite, BoundValuesNeverBecomeSql) {
    Database db = Database::open(path(), ReadWriteCreate);
    db.exec("CREATE TABLE t (s TEXT)");
    Statement insert(db, "INSERT INTO t (s) VALUES (?1)");
    // If this were pasted into the SQL text, the quote would end the literal and the DROP would
    // become a statement of its own.
    const std::string hostile = "x'); DROP TABLE t; --";
    {
        Query q(insert);
        q.bind(1, hostile);
        q.run();
    }
    Statement select(db, "SELECT s FROM t");
    Query q(select);
    ASSERT_TRUE(q.run());
    // Reading the text back unchanged also proves that the table still exists.
    EXPECT_EQ(q.get<std::string>(0), hostile);
}

TEST_F(Sqlite, StatementIsReusableAfterPartialRead) {
    Database db = Database::open(path(), ReadWriteCreate);
    db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (3)");
    Statement select(db, "SELECT x FROM t WHERE x >= ?1 ORDER BY x");
    {
        // Reads one of three matching rows and is then destroyed, which must leave the statement
        // ready for the next Query.
        Query q(select);
        q.bind(1, 1);
        ASSERT_TRUE(q.run());
        EXPECT_EQ(q.get<std::int64_t>(0), 1);
    }  // destroyed with rows left
    Query q(select);
    // With 2 as the lower bound the rows are 2 and 3, and the third run reports the end.
    q.bind(1, 2);
    ASSERT_TRUE(q.run());
    EXPECT_EQ(q.get<std::int64_t>(0), 2);
    ASSERT_TRUE(q.run());
    EXPECT_EQ(q.get<std::int64_t>(0), 3);
    EXPECT_FALSE(q.run());
    // After the end, a new run executes again.
    q.reset();
    ASSERT_TRUE(q.run());
    // The first row is 2 again and not 1, so the bound value has survived the reset.
    EXPECT_EQ(q.get<std::int64_t>(0), 2);
}

TEST_F(Sqlite, EveryRunUsesTheValuesBoundLast) {
    Database db = Database::open(path(), ReadWriteCreate);
    // Columns a, b and c have no declared type, so SQLite keeps what was bound. In an INTEGER
    // column the text '8' would be converted to the number 8 and the difference would be lost.
    db.exec("CREATE TABLE v (n INTEGER, a, b, c)");
    Statement insert(db, "INSERT INTO v (n, a, b, c) VALUES (?1, ?2, ?3, ?4)");
    // Declared outside the rows and captured by reference, so that a later row can change its
    // content in place. "BLOB" is as long as "blob", so the buffer does not move.
    std::string bytes = "blob";
    // Each row binds a, b and c afresh, many of them to what the previous run had.
    struct Row {
        std::function<void(Query&)> bind;
        const char* expected;  // quote(a), quote(b), quote(c) as the sqlite3 tool prints them
    } rows[] = {
        {[&](Query& q) {
             q.bind(2, 7);
             q.bind(3, std::string("abc"));
             q.bind(4, nullptr);
         },
         "7|'abc'|NULL"},
        {[&](Query& q) {
             q.bind(2, 7);
             q.bind(3, std::string("abc"));
             q.bind(4, nullptr);
         },
         "7|'abc'|NULL"},
        {[&](Query& q) {
             q.bind(2, 8);
             q.bind(3, std::string("abd"));
             q.bind(4, nullptr);
         },
         "8|'abd'|NULL"},
        // The same number as text, as a blob and as null, and back.
        {[&](Query& q) {
             // quote prints the text as '8' and the number as 8, so the expected strings tell a
             // change of type apart from a change of value.
             q.bind(2, std::string("8"));
             q.bind(3, std::string("abd"));
             q.bind(4, 8);
         },
         "'8'|'abd'|8"},
        {[&](Query& q) {
             // The hex digits are the bytes of "blob": 62 is b, 6C is l, 6F is o.
             q.bindBlob(2, bytes.data(), bytes.size());
             q.bind(3, nullptr);
             q.bind(4, 8);
         },
         "X'626C6F62'|NULL|8"},
        {[&](Query& q) {
             bytes = "BLOB";  // same address, other bytes
             q.bindBlob(2, bytes.data(), bytes.size());
             q.bind(3, std::string("abd"));
             q.bind(4, true);
         },
         "X'424C4F42'|'abd'|1"},
        {[&](Query& q) {
             q.bind(2, std::string("8"));
             q.bind(3, std::string("abd"));
             q.bind(4, true);
         },
         "'8'|'abd'|1"},
        {[&](Query& q) {
             q.bind(2, 8);
             q.bind(3, std::string("abd"));
             q.bind(4, std::int64_t(1));
         },
         "8|'abd'|1"},
        {[&](Query& q) {
             // An empty string has to be stored as '' and not as NULL.
             q.bind(2, std::string());
             q.bind(3, std::string("ab"));
             q.bind(4, -1);
         },
         "''|'ab'|-1"},
        // Texts too long to be kept, the same and then another.
        {[&](Query& q) {
             q.bind(2, std::string(5000, 'x'));
             q.bind(3, std::string(5000, 'y'));
             q.bind(4, -1);
         },
         "5000x|5000y|-1"},
        {[&](Query& q) {
             // Column a repeats the long text of the previous row while b changes in content but
             // not in length, so comparing lengths would not be enough to tell them apart.
             q.bind(2, std::string(5000, 'x'));
             q.bind(3, std::string(5000, 'z'));
             q.bind(4, -1);
         },
         "5000x|5000z|-1"},
        {[&](Query& q) {
             // Goes back to short values seen before the long ones.
             q.bind(2, std::string());
             q.bind(3, std::string("ab"));
             q.bind(4, -1);
         },
         "''|'ab'|-1"},
    };
    int n = 0;
    for (auto& row : rows) {
        Query q(insert);
        // The running number goes into n, by which the rows are sorted when they are read back.
        q.bind(1, ++n);
        row.bind(q);
        EXPECT_FALSE(q.run());
    }
    // A run that fails in between leaves nothing stale either.
    sqlite3(path(),
            "CREATE TRIGGER refuse BEFORE INSERT ON v WHEN typeof(NEW.n) = 'text' BEGIN "
            "SELECT RAISE(ABORT, 'refused'); END;");
    // n is an INTEGER column, but this text cannot be converted and stays text, so the trigger
    // aborts the insert. No row is stored and the running number is not advanced.
    EXPECT_THROW(
        {
            Query q(insert);
            q.bind(1, std::string("not a number"));
            q.run();
        },
        Exception);
    {
        Query q(insert);
        q.bind(1, ++n);
        q.bind(2, 9);
        q.bind(3, std::string("abd"));
        q.bind(4, -1);
        EXPECT_FALSE(q.run());
    }
    // Long texts are shown by length and letter.
    const std::string stored = sqlite3(
        path(),
        "SELECT (CASE WHEN length(a) > 100 THEN length(a) || substr(a, 1, 1) ELSE quote(a) END) || '|' || (CASE WHEN "
        "length(b) > 100 THEN length(b) || substr(b, 1, 1) ELSE quote(b) END) || '|' || quote(c) FROM v ORDER BY n");
    // The tool prints one line per row. The last row is added without a line break because the
    // sqlite3 helper strips line breaks at the end.
    std::string expected;
    for (const auto& row : rows)
        expected += std::string(row.expected) + "\n";
    expected += "9|'abd'|-1";
    EXPECT_EQ(stored, expected);
}

TEST_F(Sqlite, AStepThatFailsIsAnErrorNotTheEnd) {
    Database db = Database::open(path(), ReadWriteCreate);
    db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (3)");
    // The second row overflows a 64-bit integer while it is stepped to (in
    // table order: sorting would compute every row at the first step).
    Statement select(db, "SELECT CASE WHEN x = 2 THEN abs(-9223372036854775807 - 1) ELSE x END FROM t");
    Query q(select);
    ASSERT_TRUE(q.run());
    EXPECT_EQ(q.get<std::int64_t>(0), 1);
    // For x = 2 the argument is the smallest 64-bit integer, which has no positive counterpart, so
    // abs fails. If run returned false here, the caller would take it for a complete result of one
    // row.
    const Exception e = catchSqlite([&] { q.run(); });
    EXPECT_EQ(e.code, ResultCode::Error);
    EXPECT_NE(std::string(e.what()).find("integer overflow"), std::string::npos) << e.what();
    // The statement is usable again afterwards.
    Statement count(db, "SELECT COUNT(*) FROM t");
    Query c(count);
    // Counts through a second Statement while the failed query still exists on the same
    // connection.
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.get<std::int64_t>(0), 3);
}

TEST_F(Sqlite, ChangesNeverNegative) {
    Database db = Database::open(path(), ReadWriteCreate);
    db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)");
    Statement update(db, "UPDATE t SET x = x + 10");
    Query u(update);
    u.run();
    EXPECT_EQ(u.changes(), 2u);
    Statement select(db, "SELECT x FROM t");
    Query s(select);
    s.run();
    EXPECT_LE(s.changes(), 2u);  // the driver reports -1 or 0 for a query; never wraps around
}

TEST_F(Sqlite, ErrorsCarryTheDriverCode) {
    Database db = Database::open(path(), ReadWriteCreate);
    db.exec("CREATE TABLE t (x UNIQUE)");
    Statement insert(db, "INSERT INTO t VALUES (?1)");
    {
        Query q(insert);
        q.bind(1, 1);
        q.run();
    }
    // The value 1 is already in the table, so inserting it again breaks the UNIQUE rule.
    const Exception e = catchSqlite([&] {
        Query q(insert);
        q.bind(1, 1);
        q.run();
    });
    EXPECT_EQ(e.code, ResultCode::Constraint);
    // Table names are resolved when a statement is prepared, so the constructor throws and no
    // Query is needed.
    EXPECT_EQ(catchSqlite([&] { Statement bad(db, "SELECT * FROM nowhere"); }).code, ResultCode::Error);

    // The table exists and the SQL is valid, so the error can come only from the way the file was
    // opened.
    Database ro = Database::open(path(), ReadOnly);
    EXPECT_EQ(catchSqlite([&] { ro.exec("INSERT INTO t VALUES (5)"); }).code, ResultCode::ReadOnly);
}

TEST(SqliteException, SplitsCodeAndExtendedCode) {
    // The lowest byte is the code and the next byte the extended code: 0x0408 splits into 8 and 4.
    const Exception moved(0x0408, "moved");
    EXPECT_EQ(moved.code, ResultCode::ReadOnly);
    EXPECT_EQ(moved.extendedCode, ExtendedResultCode::ReadOnlyDBMoved);
    // Here the low byte 0x1a is 26 and the next one is 4. The 0x7f above them must not leak into
    // either value.
    const Exception high(0x7f041a, "x");
    EXPECT_EQ(high.code, ResultCode::NotADB);
    EXPECT_EQ(int(high.extendedCode), 4);
    EXPECT_STREQ(high.what(), "x");
}

TEST_F(Sqlite, OverlongValuesAreRefusedBeforeBinding) {
    Database db = Database::open(path(), ReadWriteCreate);
    db.exec("CREATE TABLE t (b)");
    Statement insert(db, "INSERT INTO t VALUES (?1)");
    // Reserve address space only: nothing reads it unless the query runs.
    const std::size_t limit = 2147483647u;
    void* space = mmap(nullptr, limit + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(space, MAP_FAILED);
    {
        Query q(insert);
        // The limit is the largest 32-bit signed integer. That length is accepted and one byte
        // more is refused. The query is not run, so the reserved pages are not read.
        EXPECT_NO_THROW(q.bindBlob(1, space, limit, false));
        try {
            q.bindBlob(1, space, limit + 1, false);
            ADD_FAILURE() << "no range error";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "value too long");
        }
        EXPECT_THROW(q.bind(1, static_cast<const char*>(space), limit + 1), std::range_error);
    }
    // The Query's block has ended before this point, so no bound value can still point into the
    // range when it is unmapped.
    munmap(space, limit + 1);
}

TEST_F(Sqlite, TransactionsCommitOrRollBack) {
    Database db = Database::open(path(), ReadWriteCreate);
    db.exec("CREATE TABLE t (x)");
    {
        Transaction tx(db, Transaction::Immediate);
        db.exec("INSERT INTO t VALUES (1)");
    }  // no commit: rolled back
    EXPECT_EQ(sqlite3(path(), "SELECT COUNT(*) FROM t"), "0");
    {
        Transaction tx(db);
        db.exec("INSERT INTO t VALUES (2)");
        // After a commit or an explicit rollback the destructor must not undo or fail anything.
        // Row 2 staying in the table shows this for the commit.
        tx.commit();
    }
    EXPECT_EQ(sqlite3(path(), "SELECT group_concat(x) FROM t"), "2");
    {
        Transaction tx(db, Transaction::Exclusive);
        db.exec("INSERT INTO t VALUES (3)");
        tx.rollback();
    }
    EXPECT_EQ(sqlite3(path(), "SELECT group_concat(x) FROM t"), "2");
    // A nested BEGIN fails in the constructor; the outer transaction is untouched.
    Transaction outer(db);
    // A constructor that throws is not followed by the destructor, so the failed inner object
    // cannot roll back the outer transaction.
    EXPECT_THROW(Transaction inner(db), Exception);
    db.exec("INSERT INTO t VALUES (4)");
    outer.commit();
    EXPECT_EQ(sqlite3(path(), "SELECT group_concat(x) FROM t"), "2,4");
}

TEST_F(Sqlite, ExecutionsCountStatementsButNotTransactions) {
    Database db = Database::open(path(), ReadWriteCreate);
    // Later counts are taken relative to this one, so the test does not depend on what opening the
    // database counted.
    const std::uint64_t start = db.executions();
    db.exec("CREATE TABLE t (x);\nINSERT INTO t VALUES (1);\n");
    EXPECT_EQ(db.executions(), start + 2);
    Statement select(db, "SELECT x FROM t");
    {
        Transaction tx(db, Transaction::Immediate);
        Query q(select);
        ASSERT_TRUE(q.run());
        EXPECT_FALSE(q.run());  // stepping on is the same execution
        tx.commit();
    }
    // The select adds one to the two statements before it. The BEGIN and COMMIT of the transaction
    // add nothing.
    EXPECT_EQ(db.executions(), start + 3);
    // A new Query on the same Statement is a new execution when it runs.
    Query again(select);
    again.run();
    EXPECT_EQ(db.executions(), start + 4);
}
