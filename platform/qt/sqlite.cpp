/*
 * Runs SQLite through Qt SQL and throws an Exception when Qt reports an error. Database::open
 * registers a named connection that DatabaseImpl holds; a Statement prepares SQL on it, and a
 * Query binds values, steps with run and reads columns. The prepared query and the values bound to
 * it live in StatementImpl, so a later Query on the same Statement reuses both. A Database must
 * outlive its Statements, and a Statement its Queries. Transaction sends its BEGIN, COMMIT and
 * ROLLBACK through statements cached in DatabaseImpl.
 */
#include <vdr/storage/sqlite.hpp>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sqlite {

namespace {

std::atomic<std::int32_t> openCounter{0};
constexpr std::size_t maxValueLength = 2147483647u;

QString driverName() {
    return QStringLiteral("QSQLITE");
}

// Qt finds a connection by its name, so two open ones must not share it. The counter separates
// opens on one thread: on thread number 5000, counts 0 and 1 give "50000" and "50001".
QString makeConnectionName() {
    const auto thread = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(QThread::currentThread()));
    const std::int32_t count = openCounter.fetch_add(1);
    return QString::number(thread) + QString::number(count);
}

// Native error texts that are no number, or overflow 32 bits, count as 0.
int nativeCode(const QSqlError& error) {
    bool ok = false;
    const qlonglong value = error.nativeErrorCode().toLongLong(&ok);
    if (!ok || value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return static_cast<int>(value);
}

// NoError returns quietly; another type throws with SQLite's own code and message, not Qt's driver
// text.
void checkError(const QSqlError& error) {
    if (error.type() == QSqlError::NoError)
        return;
    throw Exception(nativeCode(error), error.databaseText().toStdString());
}

// A length of 2147483647 passes and 2147483648 throws, before the value reaches Qt.
void checkLength(std::size_t length) {
    if (length > maxValueLength)
        throw std::range_error("value too long");
}

}  // namespace

class DatabaseImpl {
public:
    // name_ is already moved from when nameUtf8 is built, so that one reads the member name, which
    // must stay declared before it.
    explicit DatabaseImpl(QString name_) : name(std::move(name_)), nameUtf8(name.toStdString()) {}
    ~DatabaseImpl() {
        // Queries hold on to the connection, so they go before it is closed and removed.
        forgetControlStatements();
        {
            // The handle lives in its own scope because removeDatabase expects no QSqlDatabase
            // copy of the connection to be left.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        // Unregister too, so repeated opens do not pile up connection records.
        QSqlDatabase::removeDatabase(name);
    }
    // With false this is a plain lookup; with true Qt would open a closed connection on the way.
    QSqlDatabase connection() const { return QSqlDatabase::database(name, false); }

    // Runs one of the transaction statements, prepared once per connection:
    // every write opens and ends a transaction.
    void runControl(int which, const char* sql) {
        // which is a ControlStatement value and the index of its slot; the text in sql matters
        // only while the slot is empty.
        auto& query = control[which];
        if (!query) {
            query = std::make_unique<QSqlQuery>(connection());
            query->setForwardOnly(true);
            if (!query->prepare(QString::fromUtf8(sql))) {
                // The error is copied before its query is destroyed. The emptied slot makes the
                // next call prepare again instead of running a broken statement.
                const QSqlError error = query->lastError();
                query.reset();
                checkError(error);
            }
        }
        if (!query->exec()) {
            // The error is copied first, because finish can clear it.
            const QSqlError error = query->lastError();
            query->finish();
            checkError(error);
        }
        // Resets the statement but keeps it prepared, so the next transaction can execute it
        // again.
        query->finish();
    }
    // Prepared statements do not survive a reopen of the connection.
    void forgetControlStatements() {
        for (auto& query : control)
            query.reset();
    }

    const QString name;
    // Stored so that connectionName can return a reference, which lasts as long as this object.
    const std::string nameUtf8;
    std::uint64_t executions = 0;

private:
    // One slot for each ControlStatement value, empty until that statement first runs.
    std::array<std::unique_ptr<QSqlQuery>, 5> control;
};

class StatementImpl {
public:
    // executions_ is the counter inside DatabaseImpl, kept by reference, so run can count without
    // knowing the Database.
    StatementImpl(const QSqlDatabase& db, std::uint64_t& executions_, const char* sql)
        : executions(executions_), query(db) {
        // Rows are read once and in order, so Qt need not cache those already passed.
        query.setForwardOnly(true);
        if (!query.prepare(QString::fromUtf8(sql)))
            checkError(query.lastError());
    }
    ~StatementImpl() { query.clear(); }

    // Qt keeps bound values from one execution to the next, and each bind
    // costs it a placeholder name and a hash lookup: a value equal to the one
    // already bound at a position is not bound again.
    struct Bound {
        static constexpr std::size_t longestKeptText = 4096;
        // Unknown matches no bind, so the next value goes to Qt whatever it is. The kind also
        // keeps a stale integer or text, left from an earlier bind, from being taken for the
        // current value.
        enum Kind : std::uint8_t { Unknown, Null, Integer, Text } kind = Unknown;
        std::int64_t integer = 0;
        std::string text;
    };
    // Takes Qt's position, counted from 0, and grows the list to reach it: position 2 on an empty
    // list makes three entries, all Unknown. A negative position gives null, and callers then bind
    // without remembering. The pointer holds until a later call grows the list.
    Bound* boundAt(int position) {
        if (position < 0)
            return nullptr;
        if (std::size_t(position) >= bound.size())
            bound.resize(std::size_t(position) + 1);
        return &bound[std::size_t(position)];
    }

    std::uint64_t& executions;
    QSqlQuery query;
    std::vector<Bound> bound;
    // The column last read in place by getView, kept alive for the view.
    QVariant viewed;
    // run copies both numbers while the query is active, so they can still be read after it is
    // finished.
    std::int64_t lastInsertRowId = 0;
    std::int64_t changes = 0;
};

// Throws CantOpen both when Qt lacks the SQLite driver and when the connection does not open. The
// impl exists before the connection is registered, so its destructor also removes a connection
// that failed to open.
Database Database::open(const std::string& path, int flags) {
    if (!QSqlDatabase::drivers().contains(driverName())) {
        throw Exception(static_cast<int>(ResultCode::CantOpen), "SQLite driver not found.");
    }
    const QString name = makeConnectionName();
    auto impl = std::make_unique<DatabaseImpl>(name);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driverName(), name);
        QString options = db.connectOptions();
        // Qt separates connect options by semicolons: a read-only "file:" path gives
        // "QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI".
        auto append = [&](const char* option) {
            if (!options.isEmpty())
                options += QLatin1Char(';');
            options += QLatin1String(option);
        };
        if (flags & ReadOnly)
            append("QSQLITE_OPEN_READONLY");
        if (path.compare(0, 5, "file:") == 0)
            append("QSQLITE_OPEN_URI");
        db.setConnectOptions(options);
        db.setDatabaseName(QString::fromUtf8(path.c_str()));  // up to the first NUL
        if (!db.open()) {
            // The local handle is dropped before impl, whose destructor removes the connection and
            // needs it unused.
            db = QSqlDatabase();
            impl.reset();
            throw Exception(static_cast<int>(ResultCode::CantOpen), "Error opening the database.");
        }
    }
    return Database(std::move(impl));
}

Database::Database(std::unique_ptr<DatabaseImpl> impl_) : impl(std::move(impl_)) {}
// Moving hands over the pointer and leaves DatabaseImpl at its address, so the counter reference
// in existing Statements stays valid. These members are defaulted here because unique_ptr needs
// the complete DatabaseImpl to delete it.
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

std::uint64_t Database::executions() const {
    return impl->executions;
}

const std::string& Database::connectionName() const {
    return impl->nameUtf8;
}

std::string Database::connectOptions() const {
    return impl->connection().connectOptions().toStdString();
}

void Database::setBusyTimeout(std::chrono::milliseconds timeout) {
    // Keeps the low 31 bits, so the result lies in 0 to 2147483647: 5000 stays 5000, and
    // milliseconds::max() becomes 2147483647.
    const auto ms = static_cast<std::int64_t>(timeout.count()) & 0x7FFFFFFF;
    QSqlDatabase db = impl->connection();
    // A read-only or URI connection keeps its options and so gets no busy timeout.
    QString options = db.connectOptions();
    if (options.isEmpty())
        options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(ms);
    // Connect options count only when a connection opens, hence the close and reopen. Statements
    // prepared earlier are lost with it, so set the timeout before preparing them.
    impl->forgetControlStatements();
    if (db.isOpen())
        db.close();
    db.setConnectOptions(options);
    if (!db.open()) {
        throw Exception(static_cast<int>(ResultCode::CantOpen), "Error opening the database.");
    }
}

// The driver takes one statement at a time, so the text is cut at semicolons: "A; B;\n" yields
// "A", " B" and a lone newline, which is skipped, and two statements run. The first failure
// throws; the statements before it have already run.
void Database::exec(const std::string& sql) {
    QSqlDatabase db = impl->connection();
    const QStringList pieces = QString::fromStdString(sql).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString piece : pieces) {
        if (piece == QLatin1String("\n"))
            continue;
        // The split took the separator off.
        if (!piece.endsWith(QLatin1Char(';')))
            piece += QLatin1Char(';');
        QSqlQuery query(db);
        // Counted before running, so a failed statement counts too; run does the same, while
        // transaction statements are not counted.
        ++impl->executions;
        if (!query.exec(piece))
            checkError(query.lastError());
    }
}

Statement::Statement(Database& db, const char* sql)
    : impl(std::make_unique<StatementImpl>(db.impl->connection(), db.impl->executions, sql)) {}
Statement::~Statement() = default;

Query::Query(Statement& statement) : stmt(*statement.impl) {}
// Leaves the statement prepared and its values bound, ready for the next Query.
Query::~Query() {
    stmt.query.finish();
}

void Query::reset() {
    stmt.query.finish();
}

// Indexes count from 1 as in SQLite, while Qt's positions count from 0; the other binds shift them
// alike.
void Query::bind(int index, std::nullptr_t) {
    auto* bound = stmt.boundAt(index - 1);
    if (bound && bound->kind == StatementImpl::Bound::Null)
        return;
    stmt.query.bindValue(index - 1, QVariant(), QSql::In);
    if (bound)
        bound->kind = StatementImpl::Bound::Null;
}

// The kind is compared as well as the number, since a fresh entry holds integer 0 without having
// been bound.
void Query::bindInteger(int index, std::int64_t value) {
    auto* bound = stmt.boundAt(index - 1);
    if (bound && bound->kind == StatementImpl::Bound::Integer && bound->integer == value)
        return;
    stmt.query.bindValue(index - 1, QVariant(static_cast<qlonglong>(value)), QSql::In);
    if (bound) {
        bound->kind = StatementImpl::Bound::Integer;
        bound->integer = value;
    }
}

// Stores the bare tick count. The TimePoint readers take the number as seconds, so the two agree
// only while TimePoint ticks in seconds.
void Query::bind(int index, TimePoint value) {
    bindInteger(index, value.time_since_epoch().count());
}

void Query::bind(int index, std::optional<TimePoint> value) {
    if (value) {
        bind(index, *value);
    } else {
        bind(index, nullptr);
    }
}

void Query::bind(int index, const char* value, std::size_t length) {
    checkLength(length);
    const std::string_view text(value, length);
    auto* bound = stmt.boundAt(index - 1);
    if (bound && bound->kind == StatementImpl::Bound::Text && bound->text == text)
        return;
    stmt.query.bindValue(index - 1, QString::fromUtf8(value, static_cast<qsizetype>(length)), QSql::In);
    if (!bound)
        return;
    // Keys and URLs repeat; long texts (region definitions) are not kept.
    if (length <= StatementImpl::Bound::longestKeptText) {
        bound->kind = StatementImpl::Bound::Text;
        bound->text.assign(text);
    } else {
        bound->kind = StatementImpl::Bound::Unknown;
        bound->text = std::string();
    }
}

void Query::bind(int index, const std::string& value) {
    bind(index, value.data(), value.size());
}

void Query::bind(int index, const std::optional<std::string>& value) {
    if (value) {
        bind(index, *value);
    } else {
        bind(index, nullptr);
    }
}

// With retain the bytes are copied. Without it Qt refers to the caller's memory, which must stay
// alive and unchanged for as long as the statement may run with this binding.
void Query::bindBlob(int index, const void* data, std::size_t length, bool retain) {
    checkLength(length);
    const auto* bytes = static_cast<const char*>(data);
    const auto size = static_cast<qsizetype>(length);
    const QByteArray blob = retain ? QByteArray(bytes, size) : QByteArray::fromRawData(bytes, size);
    stmt.query.bindValue(index - 1, blob, QSql::In | QSql::Binary);
    // Bytes may change under the same address: a blob is bound every time.
    if (auto* bound = stmt.boundAt(index - 1))
        bound->kind = StatementImpl::Bound::Unknown;
}

void Query::bindBlob(int index, const std::vector<std::uint8_t>& value, bool retain) {
    bindBlob(index, value.data(), value.size(), retain);
}

// The first call executes and moves to the first row; later calls only move on. True means a row
// is ready to read. At the end the query is finished and so inactive, which makes another call
// execute the statement anew. A plain write has no rows and returns false at once.
bool Query::run() {
    QSqlQuery& query = stmt.query;
    if (!query.isActive()) {
        ++stmt.executions;
        if (!query.exec())
            checkError(query.lastError());
        stmt.lastInsertRowId = query.lastInsertId().toLongLong();
        stmt.changes = static_cast<std::int64_t>(query.numRowsAffected());
    }
    if (query.next())
        return true;
    // A step that fails ends the rows too (a write with a result commits on
    // its last step): only the error tells the two apart.
    const bool failed = query.isSelect() && query.lastError().type() != QSqlError::NoError;
    if (failed) {
        // Copied before finish, which clears the error of an active query.
        const QSqlError error = query.lastError();
        query.finish();
        checkError(error);
    }
    query.finish();
    return false;
}

std::int64_t Query::lastInsertRowId() const {
    return stmt.lastInsertRowId;
}

// Qt reports -1 when the number of rows is not known; that reads as 0 here.
std::uint64_t Query::changes() const {
    return stmt.changes < 0 ? 0 : static_cast<std::uint64_t>(stmt.changes);
}

namespace {
// Neither binding nor reading a column sets the query's error (a bad index
// fails at exec or reads as null), so only exec is checked: every look at the
// error copies it, with an allocation.
QVariant readColumn(QSqlQuery& query, int column) {
    return query.value(column);
}

// Blobs are copied byte for byte, zeros included; other types go through their text form, so an
// integer 12 gives "12". Null gives an empty string.
std::string bytesOf(const QVariant& value) {
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return value.toString().toStdString();
}
}  // namespace

// The view points into stmt.viewed, so the next getView on the same statement ends it, whatever
// the column. Null gives nullopt, unlike an empty value.
std::optional<std::string_view> Query::getView(int column) {
    stmt.viewed = readColumn(stmt.query, column);
    if (stmt.viewed.isNull())
        return std::nullopt;
    // Text comes as a string: its UTF-8 bytes, as bytesOf gives them.
    if (stmt.viewed.typeId() != QMetaType::QByteArray)
        stmt.viewed = stmt.viewed.toString().toUtf8();
    // The value is a QByteArray by now, read as it was or converted above, which the cast relies
    // on.
    const auto* bytes = static_cast<const QByteArray*>(stmt.viewed.constData());
    return std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size()));
}

// Null reads as 0; the optional version below tells the two apart.
template <>
std::int64_t Query::get(int column) {
    return readColumn(stmt.query, column).toLongLong();
}

template <>
bool Query::get(int column) {
    return readColumn(stmt.query, column).toBool();
}

template <>
std::string Query::get(int column) {
    return bytesOf(readColumn(stmt.query, column));
}

// The null test comes first, because bytesOf turns null into an empty string.
template <>
std::optional<std::string> Query::get(int column) {
    const QVariant value = readColumn(stmt.query, column);
    if (value.isNull())
        return std::nullopt;
    return bytesOf(value);
}

template <>
std::optional<std::int64_t> Query::get(int column) {
    const QVariant value = readColumn(stmt.query, column);
    if (value.isNull())
        return std::nullopt;
    return value.toLongLong();
}

template <>
std::vector<std::uint8_t> Query::get(int column) {
    const std::string bytes = bytesOf(readColumn(stmt.query, column));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Null reads as 0 seconds, the epoch itself; use the optional version where a column may be null.
template <>
TimePoint Query::get(int column) {
    return TimePoint(std::chrono::seconds(readColumn(stmt.query, column).toLongLong()));
}

template <>
std::optional<TimePoint> Query::get(int column) {
    const QVariant value = readColumn(stmt.query, column);
    if (value.isNull())
        return std::nullopt;
    return TimePoint(std::chrono::seconds(value.toLongLong()));
}

namespace {
// The values 0 to 4 index DatabaseImpl::control, so a new entry needs a larger array there.
enum ControlStatement { BeginDeferred, BeginImmediate, BeginExclusive, Commit, Rollback };
}

// If BEGIN fails the constructor throws, the destructor does not run, and no rollback is sent.
Transaction::Transaction(Database& db_, Mode mode) : db(db_) {
    switch (mode) {
        case Deferred:
            db.impl->runControl(BeginDeferred, "BEGIN DEFERRED TRANSACTION");
            break;
        case Immediate:
            db.impl->runControl(BeginImmediate, "BEGIN IMMEDIATE TRANSACTION");
            break;
        case Exclusive:
            db.impl->runControl(BeginExclusive, "BEGIN EXCLUSIVE TRANSACTION");
            break;
    }
}

Transaction::~Transaction() {
    if (needRollback) {
        // An exception leaving a destructor would end the program, so a failed rollback is dropped
        // here.
        try {
            rollback();
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    needRollback = false;
    db.impl->runControl(Commit, "COMMIT TRANSACTION");
}

void Transaction::rollback() {
    // Cleared first, so that the destructor does not try again when this rollback throws.
    needRollback = false;
    db.impl->runControl(Rollback, "ROLLBACK TRANSACTION");
}

}  // namespace ostrel::sqlite
