/*
 * Carries out SQL on a single worker thread, over a connection that is opened when first needed.
 * SqliteDatabase's coroutines wrap each statement in a job; State::connection opens the file and
 * brings its schema to the wanted version in one transaction before handing the connection out.
 * SqliteConnection then prepares, binds, steps and resets, and turns failed SQLite calls into
 * SqliteError. The state is held by shared pointer, so a queued job can outlive the database
 * object.
 */
#include "platform/sqlite_database.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvory {

namespace {
// A full disk and a read-only file or folder are the user's to mend, so they keep codes of their
// own; every other failure of SQLite is "sqlite_error".
QString sqliteFailureCode(int extendedCode, int systemError) {
    // The low byte of an extended code is its primary code: 2067 & 0xff is 19, a constraint
    // failure, which takes the default branch.
    switch (extendedCode & 0xff) {
    case SQLITE_FULL:
        return kDiskFullFailure;
    case SQLITE_READONLY:
        return kReadOnlyPlaceFailure;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
        // A file that cannot be made or written names the system's reason only.
        return fileFailureCode(systemError, QStringLiteral("sqlite_error"));
    default:
        return QStringLiteral("sqlite_error");
    }
}
} // namespace

SqliteError::SqliteError(int extendedCode, const QString& message, int systemError)
    : AppError(sqliteFailureCode(extendedCode, systemError), message), m_extendedCode(extendedCode) {}

const SqlValue& SqlResult::at(std::size_t row, const QString& name) const {
    const int c = column(name);
    if (c < 0 || row >= rows.size()) {
        throw AppError(QStringLiteral("sqlite_error"), QStringLiteral("no column ") + name);
    }
    return rows[row][static_cast<std::size_t>(c)];
}

std::optional<std::int64_t> sqlInt(const SqlValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    return std::nullopt;
}

std::optional<QString> sqlText(const SqlValue& v) {
    if (const auto* s = std::get_if<QString>(&v)) {
        return *s;
    }
    return std::nullopt;
}

bool sqlIsNull(const SqlValue& v) {
    return std::holds_alternative<std::nullptr_t>(v);
}

namespace {

// Database files hold the vault: readable by this user only (0600), whatever the umask. The
// main file is made with that mode before SQLite opens it; SQLite gives its journal, WAL and
// shared-memory files the main file's mode, and files left by an older version are narrowed.
void makeFilesPrivate(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')) || path.startsWith(QLatin1String("file:"))) {
        return; // in-memory and URI names are SQLite's to handle
    }
    const QByteArray file = path.toUtf8(); // the name SQLite opens
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        throw SqliteError(SQLITE_CANTOPEN,
                          QStringLiteral("open failed: ") + QString::fromLocal8Bit(std::strerror(error)),
                          error);
    }
    // The mode given to open applies only to a file it creates, and the umask can still cut it, so
    // the mode is set again on the open file, new or old.
    const int changed = ::fchmod(fd, 0600);
    const int error = errno;
    ::close(fd);
    if (changed != 0) {
        throw SqliteError(SQLITE_PERM, QStringLiteral("cannot make the database private: ") +
                                           QString::fromLocal8Bit(std::strerror(error)));
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QByteArray side = file + suffix;
        struct stat st {};
        if (::stat(side.constData(), &st) == 0 && (st.st_mode & 077) != 0) {
            ::chmod(side.constData(), 0600);
        }
    }
}

} // namespace

SqliteConnection::SqliteConnection(const QString& path) {
    makeFilesPrivate(path);
    const QByteArray file = path.toUtf8();
    // NOMUTEX drops SQLite's own lock on the connection, so two threads must never use it at once;
    // the one-thread worker pool keeps to that.
    const int rc = sqlite3_open_v2(file.constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still gives a handle that carries the details and needs closing,
        // as the destructor does not run when a constructor throws. It is null when SQLite had no
        // memory for it, and rc is then all there is.
        const QString message =
            m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int extended = m_db ? sqlite3_extended_errcode(m_db) : rc;
        const int systemError = m_db ? sqlite3_system_errno(m_db) : 0;
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw SqliteError(extended, QStringLiteral("open failed: ") + message, systemError);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, 5000);
    // Freed pages are zeroed, so deleted rows do not linger in the file.
    execute(QStringLiteral("PRAGMA secure_delete = ON"));
}

SqliteConnection::~SqliteConnection() {
    for (auto& [sql, stmt] : m_statements) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(m_db);
}

// Reads the error from the connection, so it has to be called before another SQLite call there
// replaces that error.
void SqliteConnection::fail(int rc) {
    const int extended = m_db ? sqlite3_extended_errcode(m_db) : rc;
    throw SqliteError(extended, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)),
                      m_db ? sqlite3_system_errno(m_db) : 0);
}

// The cache key is the exact SQL text and entries stay until the connection closes, so changing
// values belong in args: building them into the text would add a statement each time. The map
// keeps ownership of the returned pointer.
sqlite3_stmt* SqliteConnection::prepare(const QString& sql) {
    if (auto it = m_statements.find(sql); it != m_statements.end()) {
        return it->second;
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, text.constData(), static_cast<int>(text.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc);
    }
    if (!stmt) { // only white space or a comment
        throw SqliteError(SQLITE_MISUSE, QStringLiteral("empty statement"));
    }
    m_statements.emplace(sql, stmt);
    return stmt;
}

namespace {

// Positions count from 1. SQLITE_TRANSIENT makes SQLite copy text and blobs, needed because utf8
// is gone on return. Only nullptr binds NULL; a null QString is stored as empty text.
int bindOne(sqlite3_stmt* stmt, int pos, const SqlValue& value) {
    return std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
                return sqlite3_bind_null(stmt, pos);
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return sqlite3_bind_int64(stmt, pos, v);
            } else if constexpr (std::is_same_v<V, double>) {
                return sqlite3_bind_double(stmt, pos, v);
            } else if constexpr (std::is_same_v<V, QString>) {
                const QByteArray utf8 = v.toUtf8();
                return sqlite3_bind_text64(stmt, pos, utf8.constData(),
                                           static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT,
                                           SQLITE_UTF8);
            } else {
                return sqlite3_bind_blob64(stmt, pos, v.constData(), static_cast<sqlite3_uint64>(v.size()),
                                           SQLITE_TRANSIENT);
            }
        },
        value);
}

} // namespace

void SqliteConnection::bind(sqlite3_stmt* stmt, const SqlArgs& args) {
    // SQLite would treat an unbound parameter as NULL, so two args for three places must fail here
    // instead of storing a NULL unnoticed.
    if (static_cast<int>(args.size()) != sqlite3_bind_parameter_count(stmt)) {
        throw SqliteError(SQLITE_RANGE, QStringLiteral("wrong number of arguments"));
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const int rc = bindOne(stmt, static_cast<int>(i) + 1, args[i]);
        if (rc != SQLITE_OK) {
            fail(rc);
        }
    }
}

namespace {
// Leaves a kept statement ready for its next use, whatever happened in this one.
struct StatementReset {
    sqlite3_stmt* stmt;
    ~StatementReset() {
        sqlite3_reset(stmt);
        // A reset keeps bound values; clearing frees their copies and forgets the pointer that
        // insertWithTextInParts binds without a copy.
        sqlite3_clear_bindings(stmt);
    }
};

SqlValue columnValue(sqlite3_stmt* stmt, int c) {
    switch (sqlite3_column_type(stmt, c)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, c));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, c);
    case SQLITE_TEXT: {
        // The text is fetched before its length, as the fetch may convert the value and change the
        // byte count.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        return QString::fromUtf8(p, sqlite3_column_bytes(stmt, c));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
        return QByteArray(p, sqlite3_column_bytes(stmt, c));
    }
    default:
        return nullptr;
    }
}
} // namespace

void SqliteConnection::execute(const QString& sql, const SqlArgs& args) {
    sqlite3_stmt* stmt = prepare(sql);
    StatementReset reset{stmt};
    bind(stmt, args);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        fail(rc);
    }
}

namespace {

// A placeholder text's bytes: pages mapped only for reading, which read as zero and take no
// memory (the kernel's one zero page stands behind all of them).
class ZeroPages {
public:
    explicit ZeroPages(std::size_t size) : m_size(size) {
        // mmap refuses length 0. data() then points at the empty m_filled, which is not null, so
        // SQLite binds an empty text and not NULL.
        if (size == 0) {
            return;
        }
#if defined(__linux__)
        void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED) {
            m_mapped = static_cast<const char*>(pages);
            return;
        }
#endif
        m_filled.assign(size, '\0');
    }
    ~ZeroPages() {
#if defined(__linux__)
        if (m_mapped) {
            ::munmap(const_cast<char*>(m_mapped), m_size);
        }
#endif
    }
    ZeroPages(const ZeroPages&) = delete;
    ZeroPages& operator=(const ZeroPages&) = delete;
    const char* data() const {
        return m_mapped ? m_mapped : m_filled.data();
    }

private:
    std::size_t m_size;
    const char* m_mapped = nullptr;
    std::string m_filled;
};

struct BlobClose {
    void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
};

} // namespace

// Autocommit is off while a transaction is open. SQLite is asked each time because it can roll
// back by itself on some errors, which a flag kept here would miss.
bool SqliteConnection::inTransaction() const {
    return sqlite3_get_autocommit(m_db) == 0;
}

void SqliteConnection::insertWithTextInParts(
    const QString& sql, std::size_t size, const SqlArgs& args, const char* table, const char* column,
    const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
    // The blob calls below take int lengths and offsets, so this limit, 2147483647 bytes where int
    // has 32 bits, is what makes their casts lossless.
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw SqliteError(SQLITE_TOOBIG, QStringLiteral("text too large"));
    }
    // When a transaction is already open this joins it, and undoing a failure is then up to the
    // outer one.
    transaction([&] {
        sqlite3_stmt* stmt = prepare(sql);
        {
            // Declared before reset so that it is destroyed after it: the binding is cleared while
            // its pages are still mapped. The block ends before produce runs, when the statement
            // no longer needs them.
            const ZeroPages placeholder(size);
            const StatementReset reset{stmt};
            if (static_cast<int>(args.size()) + 1 != sqlite3_bind_parameter_count(stmt)) {
                throw SqliteError(SQLITE_RANGE, QStringLiteral("wrong number of arguments"));
            }
            int rc = sqlite3_bind_text64(stmt, 1, placeholder.data(), static_cast<sqlite3_uint64>(size),
                                         SQLITE_STATIC, SQLITE_UTF8);
            for (std::size_t i = 0; i < args.size() && rc == SQLITE_OK; ++i) {
                rc = bindOne(stmt, static_cast<int>(i) + 2, args[i]);
            }
            if (rc != SQLITE_OK) {
                fail(rc);
            }
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) {
                fail(rc);
            }
        }
        sqlite3_blob* opened = nullptr;
        // A blob handle overwrites bytes but cannot change a value's length, hence the placeholder
        // of the final size. The row is found by the last rowid, so no other insert may come
        // between.
        const int rc =
            sqlite3_blob_open(m_db, "main", table, column, sqlite3_last_insert_rowid(m_db), 1, &opened);
        std::unique_ptr<sqlite3_blob, BlobClose> blob(opened);
        if (rc != SQLITE_OK) {
            fail(rc);
        }
        std::size_t written = 0;
        produce([&](std::string_view part) {
            // written never exceeds size, so the subtraction cannot wrap: with size 10 and 8
            // written, a part of 3 is refused because 3 > 2.
            if (part.size() > size - written) {
                throw SqliteError(SQLITE_RANGE, QStringLiteral("text longer than announced"));
            }
            const int w = sqlite3_blob_write(blob.get(), part.data(), static_cast<int>(part.size()),
                                             static_cast<int>(written));
            if (w != SQLITE_OK) {
                fail(w);
            }
            written += part.size();
        });
        // A short text would keep placeholder zeros at its end, 3 of them for 7 bytes out of 10;
        // throwing lets the transaction drop the row.
        if (written != size) {
            throw SqliteError(SQLITE_RANGE, QStringLiteral("text shorter than announced"));
        }
        // Closing can itself report a failure, which the deleter would drop. release() gives up
        // the handle first, so it is not closed twice.
        const int closed = sqlite3_blob_close(blob.release());
        if (closed != SQLITE_OK) {
            fail(closed);
        }
    });
}

SqlResult SqliteConnection::query(const QString& sql, const SqlArgs& args) {
    sqlite3_stmt* stmt = prepare(sql);
    StatementReset reset{stmt};
    bind(stmt, args);
    SqlResult result;
    const int n = sqlite3_column_count(stmt);
    for (int c = 0; c < n; ++c) {
        result.columns << QString::fromUtf8(sqlite3_column_name(stmt, c));
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<SqlValue> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c) {
            row.push_back(columnValue(stmt, c));
        }
        result.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        fail(rc);
    }
    return result;
}

int SqliteConnection::changes() const {
    return sqlite3_changes(m_db);
}

std::int64_t SqliteConnection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

int SqliteConnection::userVersion() {
    const SqlResult r = query(QStringLiteral("PRAGMA user_version"));
    // SQLite reports 0 for a file whose version was never set, which State::connection takes as
    // the sign to create the layout.
    return r.empty() ? 0 : static_cast<int>(sqlInt(r.rows[0][0]).value_or(0));
}

void SqliteConnection::setUserVersion(int version) {
    // PRAGMA takes no bound values; the number is ours, never outside input.
    execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

// Runs while another exception is being handled, so it uses sqlite3_exec, which returns its error
// instead of throwing, and lets that error go. SQLite may have rolled back already, and then
// nothing is left to undo.
void SqliteConnection::rollbackQuietly() noexcept {
    if (!sqlite3_get_autocommit(m_db)) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

SqliteConnection& SqliteDatabase::State::connection() {
    if (conn) {
        return *conn;
    }
    // Stays local until the version steps are through: if one throws, conn is still empty and the
    // next call starts over with a new connection.
    auto fresh = std::make_unique<SqliteConnection>(path);
    // user_version is part of the file and rolls back with the tables, so layout and number change
    // together. BEGIN IMMEDIATE takes the write lock before the version is read, so two processes
    // cannot both create the layout.
    fresh->transaction([&] {
        const int stored = fresh->userVersion();
        if (stored > version) {
            // A newer program's file: its layout is not this program's to guess at, and its
            // version stays, or the newer program would run its steps again over what they made.
            throw AppError(QStringLiteral("database_too_new"),
                           QStringLiteral("schema version %1, newer than %2").arg(stored).arg(version));
        }
        // With version 3, a stored 0 runs onCreate, 1 runs onUpgrade from 1 to 3, 3 runs neither,
        // and 4 was refused above. version has to be at least 1, or onCreate would run again at
        // each open.
        if (stored == 0) {
            if (onCreate) {
                onCreate(*fresh);
            }
        } else if (stored < version) {
            if (onUpgrade) {
                onUpgrade(*fresh, stored, version);
            }
        }
        if (stored < version) {
            fresh->setUserVersion(version);
        }
    });
    conn = std::move(fresh);
    return *conn;
}

namespace {
QThreadPool* g_worker = nullptr;
// The application object goes first at exit: let the worker finish its jobs then, so no job
// still runs while the process tears down what it uses.
void drainWorker() {
    if (g_worker) {
        g_worker->waitForDone();
    }
}
} // namespace

QThreadPool& SqliteDatabase::workerPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1); // one worker: jobs run strictly in the order they were started
        p->setExpiryTimeout(-1);
        g_worker = p;
        qAddPostRoutine(drainWorker);
        return p;
    }();
    return *pool;
}

SqliteDatabase::SqliteDatabase(QString path, int version, CreateStep onCreate, UpgradeStep onUpgrade)
    : m_state(std::make_shared<State>(
          State{std::move(path), version, std::move(onCreate), std::move(onUpgrade), {}})) {}

// Does not wait: the connection is closed on the worker after the jobs queued before it, and the
// shared state lives on in the job until then.
SqliteDatabase::~SqliteDatabase() {
    auto state = std::move(m_state);
    QThreadPool& pool = workerPool();
    pool.start([state] { state->conn.reset(); });
}

// Jobs are named locals throughout: g++ 12 destroys a lambda temporary inside a co_await
// expression twice.
QCoro::Task<> SqliteDatabase::ensureOpen() {
    auto job = [](SqliteConnection&) {};
    co_await run(job);
}

QCoro::Task<> SqliteDatabase::execute(QString sql, SqlArgs args) {
    auto job = [sql = std::move(sql), args = std::move(args)](SqliteConnection& c) { c.execute(sql, args); };
    co_await run(std::move(job));
}

QCoro::Task<SqlResult> SqliteDatabase::query(QString sql, SqlArgs args) {
    auto job = [sql = std::move(sql), args = std::move(args)](SqliteConnection& c) {
        return c.query(sql, args);
    };
    co_return co_await run(std::move(job));
}

QCoro::Task<> SqliteDatabase::close() {
    // This copy keeps the state alive across the wait even if the database object goes. The job
    // asks for no connection, so closing an unopened database does not open it; path and steps
    // stay for a later opening.
    auto state = m_state;
    QFuture<void> future = QtConcurrent::run(&workerPool(), [state] { state->conn.reset(); });
    co_await future;
}

} // namespace kelvory
