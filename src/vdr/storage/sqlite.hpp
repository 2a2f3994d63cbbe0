#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// A thin layer over Qt SQL's "QSQLITE" driver. A Database and everything made
// from it belong to the thread that opened it: Qt SQL connections are per thread.
namespace ostrel::sqlite {

enum OpenFlag : int {
    ReadOnly = 0b001,
    ReadWriteCreate = 0b110,
};

// SQLite's primary result codes (those the engine tests by name).
enum class ResultCode : std::uint8_t {
    OK = 0,
    Error = 1,
    Internal = 2,
    Perm = 3,
    Abort = 4,
    Busy = 5,
    Locked = 6,
    NoMem = 7,
    ReadOnly = 8,
    Interrupt = 9,
    IOErr = 10,
    Corrupt = 11,
    NotFound = 12,
    Full = 13,
    CantOpen = 14,
    Protocol = 15,
    Schema = 17,
    TooBig = 18,
    Constraint = 19,
    Mismatch = 20,
    Misuse = 21,
    NoLFS = 22,
    Auth = 23,
    Range = 25,
    NotADB = 26,
};

enum class ExtendedResultCode : std::uint8_t {
    Unknown = 0,
    ReadOnlyDBMoved = 4,
};

class Exception : public std::runtime_error {
public:
    // The low byte of err is the primary code, the next byte the extended code.
    Exception(int err, const std::string& message)
        : std::runtime_error(message),
          code(static_cast<ResultCode>(err & 0xff)),
          extendedCode(static_cast<ExtendedResultCode>((err >> 8) & 0xff)) {}
    const ResultCode code;
    const ExtendedResultCode extendedCode;
};

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

class DatabaseImpl;
class StatementImpl;
class Query;

class Database {
public:
    // Throws Exception (code CantOpen) when the driver is missing or the file does not open.
    static Database open(const std::string& path, int flags);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();

    void setBusyTimeout(std::chrono::milliseconds timeout);
    // Runs parameterless SQL, split on ";".
    void exec(const std::string& sql);

    // Statements run on this connection so far (exec's pieces included, the
    // transaction statements not): while it stands still, nothing run here
    // has changed the file.
    std::uint64_t executions() const;

    // The registered Qt connection name (for tests and diagnostics).
    const std::string& connectionName() const;
    std::string connectOptions() const;

private:
    friend class Statement;
    friend class Transaction;
    explicit Database(std::unique_ptr<DatabaseImpl>);
    std::unique_ptr<DatabaseImpl> impl;
};

// One prepared statement, reusable through successive Queries.
class Statement {
public:
    Statement(Database& db, const char* sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

private:
    friend class Query;
    std::unique_ptr<StatementImpl> impl;
};

// One use of a Statement: bind, run, read. Destroying it resets the statement.
class Query {
public:
    explicit Query(Statement& statement);
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query();

    // Parameter indexes are 1-based, as in SQLite.
    void bind(int index, std::nullptr_t);
    void bind(int index, bool value) { bindInteger(index, value ? 1 : 0); }
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    void bind(int index, T value) {
        // Signed values sign-extend, unsigned values zero-extend (wrapping above INT64_MAX).
        bindInteger(index, static_cast<std::int64_t>(value));
    }
    void bind(int index, TimePoint value);
    void bind(int index, std::optional<TimePoint> value);
    void bind(int index, const std::string& value);
    void bind(int index, const char* value, std::size_t length);
    void bind(int index, const char* value) = delete;  // pass a length or a std::string
    void bind(int index, const std::optional<std::string>& value);
    void bindBlob(int index, const void* data, std::size_t length, bool retain = true);
    void bindBlob(int index, const std::vector<std::uint8_t>& value, bool retain = true);

    // True while a result row is available; executes on the first call.
    bool run();

    template <typename T>
    T get(int column);
    // The bytes of a text or blob column in place, without a copy; null for
    // NULL. Valid until the next read from or run of this query.
    std::optional<std::string_view> getView(int column);

    void reset();
    std::int64_t lastInsertRowId() const;
    std::uint64_t changes() const;

private:
    void bindInteger(int index, std::int64_t value);
    StatementImpl& stmt;
};

class Transaction {
public:
    enum Mode { Deferred = 0, Immediate = 1, Exclusive = 2 };

    explicit Transaction(Database& db, Mode mode = Deferred);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Rolls back when neither commit nor rollback was called; never throws.
    ~Transaction();

    void commit();
    void rollback();

private:
    Database& db;
    bool needRollback = true;
};

}  // namespace ostrel::sqlite

namespace ostrel::sqlite {
template <>
std::int64_t Query::get(int);
template <>
bool Query::get(int);
template <>
std::string Query::get(int);
template <>
std::optional<std::string> Query::get(int);
template <>
std::optional<std::int64_t> Query::get(int);
template <>
std::vector<std::uint8_t> Query::get(int);
template <>
TimePoint Query::get(int);
template <>
std::optional<TimePoint> Query::get(int);
}  // namespace ostrel::sqlite
