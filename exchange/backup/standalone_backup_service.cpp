#include "exchange/backup/standalone_backup_service.h"

#include "platform/private_file.h"
#include "platform/step_hook.h"

#include "core/enc_string.h"
#include "core/secure_file_deleter.h"
#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "core/work_folder.h"
#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/log.h"
#include "platform/worker_job.h"
#include "session/standalone/standalone_vault_controller.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvory {

namespace {

const QString kTag = QStringLiteral("StandaloneBackupService");

StepHook restoreSteps;

[[noreturn]] void notABackup() {
    throw AppError(QStringLiteral("not_a_vault_backup"), QStringLiteral("Not an Kelvory vault backup"));
}

[[noreturn]] void fileFailure(const QString& what, const QString& path, int error) {
    throw AppError(QStringLiteral("file_write_failed"), what + QStringLiteral(" ") + path +
                                                            QStringLiteral(": ") +
                                                            QString::fromLocal8Bit(std::strerror(error)));
}

// ---- the read-only inspection ----

// One statement's rows as texts; a value of another kind is a null text.
struct Rows {
    std::vector<std::vector<std::optional<QString>>> rows;
};

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path) {
        // Immutable: SQLite neither creates nor reads a journal, WAL or shared-memory file beside
        // it, whatever the file's header asks for, and takes no locks.
        if (sqlite3_open_v2(immutableUri(path).constData(), &m_db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                            nullptr) != SQLITE_OK) {
            sqlite3_close_v2(m_db);
            notABackup();
        }
        // A file from outside is data, never code: nothing in its schema runs here.
        int ignored = 0;
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &ignored);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &ignored);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
    }
    ~ReadOnlyFile() { sqlite3_close_v2(m_db); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Every value of every row; `kinds` gets each value's SQLite type.
    Rows query(const char* sql, std::vector<std::vector<int>>* kinds = nullptr) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK || stmt == nullptr) {
            sqlite3_finalize(stmt);
            notABackup();
        }
        Rows out;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<std::optional<QString>> row;
            std::vector<int> rowKinds;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const int kind = sqlite3_column_type(stmt, c);
                rowKinds.push_back(kind);
                if (kind == SQLITE_TEXT || kind == SQLITE_INTEGER) {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    row.emplace_back(QString::fromUtf8(p, sqlite3_column_bytes(stmt, c)));
                } else {
                    row.emplace_back(std::nullopt);
                }
            }
            out.rows.push_back(std::move(row));
            if (kinds) {
                kinds->push_back(std::move(rowKinds));
            }
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            notABackup();
        }
        return out;
    }

    // Steps through a statement's rows, handing each to fn.
    template <typename F> void each(const char* sql, F fn) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK || stmt == nullptr) {
            sqlite3_finalize(stmt);
            notABackup();
        }
        int rc;
        try {
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                fn(stmt);
            }
        } catch (...) {
            sqlite3_finalize(stmt);
            throw;
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            notABackup();
        }
    }

private:
    static QByteArray immutableUri(const QString& path) {
        const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
        QByteArray uri = "file://";
        for (const char ch : native) {
            if (ch == '%' || ch == '?' || ch == '#') {
                uri += '%' + QByteArray::number(static_cast<unsigned char>(ch), 16).rightJustified(2, '0');
            } else {
                uri += ch;
            }
        }
        return uri + "?immutable=1";
    }

    sqlite3* m_db = nullptr;
};

const QStringList kItemColumnsV1{"id", "enc_json", "updated_at"};
const QStringList kItemColumnsV2{"id",        "enc_json", "updated_at", "type",
                                 "folder_id", "favorite", "name_lower", "meta_ready"};
const QStringList kFolderColumns{"id", "enc_json"};
const QStringList kMetaColumns{"key", "value"};

QStringList columnsOf(ReadOnlyFile& file, const QString& table) {
    // The table name is one of ours, never the file's.
    const QByteArray sql = "SELECT name FROM pragma_table_info('" + table.toLatin1() + "') ORDER BY cid";
    QStringList names;
    for (const auto& row : file.query(sql.constData()).rows) {
        names << row[0].value_or(QString());
    }
    return names;
}

bool isSalt(const QString& s) {
    static const QRegularExpression re(QStringLiteral("\\A[0-9A-Fa-f]{32}\\z"));
    return re.match(s).hasMatch();
}

bool isVerifier(const QString& s) {
    // Standard base64 of a SHA-256 digest: 43 characters and one "=".
    static const QRegularExpression re(QStringLiteral("\\A[A-Za-z0-9+/]{43}=\\z"));
    return re.match(s).hasMatch();
}

// ---- files ----

void removeIfThere(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        fileFailure(QStringLiteral("cannot remove"), path, errno);
    }
}

const char* const kCompanions[] = {"-journal", "-wal", "-shm"};

void removeWithCompanions(const QString& path) {
    removeIfThere(path);
    for (const char* suffix : kCompanions) {
        removeIfThere(path + QString::fromLatin1(suffix));
    }
}

void removeQuietly(const QString& path) {
    try {
        removeWithCompanions(path);
    } catch (const std::exception&) {
        logLine(kTag, QStringLiteral("a restore copy could not be removed"));
    }
}

void syncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void renameSynced(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        fileFailure(QStringLiteral("cannot rename"), from, errno);
    }
    syncFolderOf(to);
}

// Copies a regular file into a new private file (0600, exclusive), synced before it is used.
void copyIntoPrivateFile(const QString& source, const QString& target) {
    const QByteArray from = QFile::encodeName(source);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) {
        notABackup();
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        notABackup(); // a device, pipe or folder is no backup, and reading one could block
    }
    const QByteArray to = QFile::encodeName(target);
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        fileFailure(QStringLiteral("cannot create"), target, error);
    }
    const auto abandon = [&](int error, bool unreadable) {
        ::close(in);
        ::close(out);
        ::unlink(to.constData());
        if (unreadable) {
            notABackup();
        }
        fileFailure(QStringLiteral("cannot copy to"), target, error);
    };
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            abandon(errno, true);
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                abandon(errno, false);
            }
            done += w;
        }
    }
    if (::fsync(out) != 0) {
        abandon(errno, false);
    }
    ::close(in);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(to.constData());
        fileFailure(QStringLiteral("cannot copy to"), target, error);
    }
    syncFolderOf(target);
}

QByteArray readWholeFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("file_read_failed"), path + QStringLiteral(": ") + f.errorString());
    }
    return f.readAll();
}

// The stored salt and verifier, both or neither; a failed read is a failure, never absence.
struct StoredKeys {
    std::optional<QString> salt;
    std::optional<QString> verifier;
};

QCoro::Task<StoredKeys> readStoredKeys(std::shared_ptr<const SessionSecrets> secrets) {
    StoredKeys keys;
    keys.salt = co_await secrets->readStandaloneSaltOrFail();
    keys.verifier = co_await secrets->readStandaloneVerifierOrFail();
    co_return keys;
}

QCoro::Task<> writeStoredKeys(std::shared_ptr<const SessionSecrets> secrets, QString salt, QString verifier) {
    co_await secrets->writeStandaloneSaltOrFail(salt);
    restoreSteps.reach("salt_written");
    co_await secrets->writeStandaloneVerifierOrFail(verifier);
    restoreSteps.reach("verifier_written");
}

// The swap itself, blocking: the companions of the old file go first, so none of them is
// applied to the new file, then the checked copy takes the vault file's name.
void swapInPending(const QString& pending, const QString& databasePath) {
    for (const char* suffix : kCompanions) {
        removeIfThere(databasePath + QString::fromLatin1(suffix));
    }
    restoreSteps.reach("companions_removed");
    renameSynced(pending, databasePath);
    restoreSteps.reach("renamed");
}

} // namespace

namespace {

struct Inspection {
    VaultBackupMeta meta;
    int version = 0;
};

Inspection inspect(ReadOnlyFile& file) {
    const Rows check = file.query("PRAGMA quick_check");
    if (check.rows.size() != 1 || check.rows[0][0] != QStringLiteral("ok")) {
        notABackup();
    }
    const Rows version = file.query("PRAGMA user_version");
    const QString userVersion = version.rows.empty() ? QString() : version.rows[0][0].value_or(QString());
    if (userVersion != QLatin1String("1") && userVersion != QLatin1String("2")) {
        notABackup();
    }
    QStringList tables;
    const Rows schema = file.query("SELECT type, name, tbl_name FROM sqlite_master");
    for (const auto& row : schema.rows) {
        const QString type = row[0].value_or(QString());
        const QString name = row[1].value_or(QString());
        if (type == QLatin1String("table")) {
            tables << name;
        } else if (type != QLatin1String("index")) {
            notABackup(); // a trigger or a view would run or read what we never wrote
        }
    }
    for (const auto& row : schema.rows) {
        if (row[0] == QStringLiteral("index") && !tables.contains(row[2].value_or(QString()))) {
            notABackup();
        }
    }
    tables.sort();
    const bool withMeta = tables.contains(QStringLiteral("backup_meta"));
    const QStringList expected =
        withMeta ? QStringList{"backup_meta", "folders", "items"} : QStringList{"folders", "items"};
    if (tables != expected) {
        notABackup();
    }
    const QStringList& itemColumns = userVersion == QLatin1String("1") ? kItemColumnsV1 : kItemColumnsV2;
    if (columnsOf(file, QStringLiteral("items")) != itemColumns ||
        columnsOf(file, QStringLiteral("folders")) != kFolderColumns ||
        (withMeta && columnsOf(file, QStringLiteral("backup_meta")) != kMetaColumns)) {
        notABackup();
    }
    // The vault leaves out a row without its id, its encrypted text or its time, and a TEXT
    // PRIMARY KEY lets the id be NULL: such a backup would restore rows nobody ever sees.
    const Rows incomplete =
        file.query("SELECT (SELECT count(*) FROM items WHERE id IS NULL OR enc_json IS NULL OR updated_at IS "
                   "NULL) + (SELECT count(*) FROM folders WHERE id IS NULL OR enc_json IS NULL)");
    if (incomplete.rows.size() != 1 || incomplete.rows[0][0] != QStringLiteral("0")) {
        notABackup();
    }
    VaultBackupMeta meta;
    if (withMeta) {
        std::vector<std::vector<int>> kinds;
        const Rows rows = file.query("SELECT key, value FROM backup_meta ORDER BY rowid", &kinds);
        for (std::size_t i = 0; i < rows.rows.size(); ++i) {
            const auto& key = rows.rows[i][0];
            const bool isText = kinds[i][1] == SQLITE_TEXT;
            if (key == QStringLiteral("salt")) {
                if (!isText || !isSalt(*rows.rows[i][1])) {
                    notABackup();
                }
                meta.salt = rows.rows[i][1];
            } else if (key == QStringLiteral("verifier")) {
                if (!isText || !isVerifier(*rows.rows[i][1])) {
                    notABackup();
                }
                meta.verifier = rows.rows[i][1];
            }
        }
    }
    return {meta, userVersion.toInt()};
}

// The user_version of the schema createStandaloneSchema makes.
constexpr int kRebuiltVersion = 2;

// The SQLite types a backup's columns may hold (besides NULL, which the new file's own
// constraints judge): a row of another kind is refused, never converted.
struct CopiedColumn {
    const char* name;
    int kind;
};
const CopiedColumn kItemCopyV2[] = {{"id", SQLITE_TEXT},         {"enc_json", SQLITE_TEXT},
                                    {"updated_at", SQLITE_TEXT}, {"type", SQLITE_INTEGER},
                                    {"folder_id", SQLITE_TEXT},  {"favorite", SQLITE_INTEGER},
                                    {"name_lower", SQLITE_TEXT}, {"meta_ready", SQLITE_INTEGER}};
const CopiedColumn kFolderCopy[] = {{"id", SQLITE_TEXT}, {"enc_json", SQLITE_TEXT}};

SqlValue copiedValue(sqlite3_stmt* stmt, int column, int kind) {
    const int actual = sqlite3_column_type(stmt, column);
    if (actual == SQLITE_NULL) {
        return nullptr;
    }
    if (actual != kind) {
        notABackup();
    }
    if (kind == SQLITE_INTEGER) {
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

// Copies the rows of one table, column by column, into the same table of the new file.
void copyRows(ReadOnlyFile& from, SqliteConnection& to, const char* table, const CopiedColumn* columns,
              std::size_t count) {
    QStringList names;
    QStringList marks;
    for (std::size_t i = 0; i < count; ++i) {
        names << QString::fromLatin1(columns[i].name);
        marks << QStringLiteral("?");
    }
    const QString list = names.join(QStringLiteral(", "));
    // Table and column names are ours, never the file's.
    const QByteArray select = "SELECT " + list.toLatin1() + " FROM " + table + " ORDER BY rowid";
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(QString::fromLatin1(table), list, marks.join(QStringLiteral(", ")));
    from.each(select.constData(), [&](sqlite3_stmt* stmt) {
        SqlArgs args;
        for (std::size_t i = 0; i < count; ++i) {
            args.push_back(copiedValue(stmt, static_cast<int>(i), columns[i].kind));
        }
        to.execute(insert, args);
    });
}

// Builds a new vault file at `target` from a checked backup: the app's own schema (tables, keys,
// constraints, indexes, journal mode) with the backup's rows copied over, and the salt and the
// verifier of `meta` when it carries them. Whatever else the backup declared stays behind; a row
// the app's constraints refuse (a second row of one id, a missing value) makes it no backup.
void rebuildVault(ReadOnlyFile& from, int version, const VaultBackupMeta& meta, const QString& target) {
    const QByteArray name = QFile::encodeName(target);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fileFailure(QStringLiteral("cannot create"), target, errno);
    }
    ::close(fd);
    try {
        // The file made just above, in a folder only this job writes to.
        SqliteConnection to(target);
        to.transaction([&] {
            createStandaloneSchema(to);
            if (meta.carriesKeys()) {
                to.execute(
                    QStringLiteral("CREATE TABLE backup_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
                to.execute(QStringLiteral("INSERT INTO backup_meta (key, value) VALUES ('salt', ?), "
                                          "('verifier', ?)"),
                           {*meta.salt, *meta.verifier});
            }
            copyRows(from, to, "items", kItemCopyV2, version == 1 ? 3 : std::size(kItemCopyV2));
            copyRows(from, to, "folders", kFolderCopy, std::size(kFolderCopy));
            to.setUserVersion(kRebuiltVersion);
        });
    } catch (const SqliteError& e) {
        removeQuietly(target);
        if ((e.extendedCode() & 0xff) == SQLITE_CONSTRAINT) {
            notABackup();
        }
        throw;
    } catch (...) {
        removeQuietly(target);
        throw;
    }
}

// A backup file as it leaves this process, from the consistent copy of the vault: rebuilt with
// the stored keys, then put through the very inspection a restore makes, so nothing is handed
// out that a restore would refuse.
QByteArray buildBackupFile(const QString& copy, const QString& target, const VaultBackupMeta& keys) {
    {
        ReadOnlyFile from(copy);
        const Inspection checked = inspect(from);
        rebuildVault(from, checked.version, keys, target);
    }
    const VaultBackupMeta meta = inspectVaultBackup(target);
    if (meta.salt != keys.salt || meta.verifier != keys.verifier) {
        notABackup();
    }
    return readWholeFile(target);
}

struct RowCount {
    int rows = 0;
    int unreadable = 0;
};

// Every item and folder row of a staged backup decrypted and read as the vault reads it: a row
// that fails here is one the restored vault would silently leave out. Blocking: run it on a
// worker.
RowCount countUnreadableRows(const QString& path, const StandaloneKeyStore& keys) {
    ReadOnlyFile file(path);
    const DateTime now = DateTime::fromMillisSinceEpoch(QDateTime::currentMSecsSinceEpoch(), true);
    RowCount count;
    const auto blobOf = [](sqlite3_stmt* stmt) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        return QString::fromUtf8(text, sqlite3_column_bytes(stmt, 0));
    };
    file.each("SELECT enc_json FROM items", [&](sqlite3_stmt* stmt) {
        ++count.rows;
        if (!standaloneItemOfBlob(keys, blobOf(stmt), now)) {
            ++count.unreadable;
        }
    });
    file.each("SELECT enc_json FROM folders", [&](sqlite3_stmt* stmt) {
        ++count.rows;
        if (!standaloneFolderOfBlob(keys, blobOf(stmt))) {
            ++count.unreadable;
        }
    });
    return count;
}

// Whether the stored salt and verifier are those of `old`, after writing back those that are
// not. Never throws: a failed write or read answers false.
QCoro::Task<bool> putBackStoredKeys(std::shared_ptr<const SessionSecrets> secrets, StoredKeys old) {
    try {
        const StoredKeys now = co_await readStoredKeys(secrets);
        if (now.salt != old.salt) {
            co_await secrets->writeStandaloneSaltOrFail(*old.salt);
        }
        if (now.verifier != old.verifier) {
            co_await secrets->writeStandaloneVerifierOrFail(*old.verifier);
        }
    } catch (const std::exception& e) {
        logLine(kTag, QStringLiteral("the stored keys could not be put back: ") + failureText(e));
    }
    try {
        const StoredKeys now = co_await readStoredKeys(secrets);
        const bool same = now.salt == old.salt && now.verifier == old.verifier;
        co_return same;
    } catch (const std::exception&) {
        co_return false;
    }
}

} // namespace

AppError unreadableRowsError(const StagedRestore& staged) {
    return AppError(QStringLiteral("backup_rows_unreadable"),
                    QStringLiteral("%1/%2").arg(staged.unreadableRows).arg(staged.rows));
}

VaultBackupMeta inspectVaultBackup(const QString& path) {
    ReadOnlyFile file(path);
    return inspect(file).meta;
}

QString incomingRestorePath(const QString& databasePath) {
    return databasePath + QStringLiteral(".incoming");
}

QString pendingRestorePath(const QString& databasePath) {
    return databasePath + QStringLiteral(".restore");
}

void setRestoreStepHookForTesting(std::function<void(const char* step)> hook) {
    restoreSteps.set(std::move(hook));
}

StandaloneBackupService::StandaloneBackupService(std::shared_ptr<StandaloneVaultDb> db,
                                                 std::shared_ptr<const SessionSecrets> secrets,
                                                 std::shared_ptr<StandaloneVaultController> vault,
                                                 std::function<std::shared_ptr<SaveFileDialog>()> saveDialog)
    : m_db(std::move(db)), m_secrets(std::move(secrets)), m_vault(std::move(vault)),
      m_saveDialog(std::move(saveDialog)) {}

namespace {

// Notes whether the vault was locked at any moment while it lives: a backup that a lock
// overtook ends with "vault_locked" instead of handing its bytes on.
class LockWatch {
public:
    explicit LockWatch(const std::shared_ptr<StandaloneVaultController>& vault)
        : m_locked(std::make_shared<bool>(false)) {
        StandaloneVaultController* controller = vault.get();
        m_connection = QObject::connect(
            controller, &StandaloneVaultController::changed, controller, [controller, locked = m_locked] {
                if (std::holds_alternative<StandaloneVaultLocked>(controller->state())) {
                    *locked = true;
                }
            });
    }
    ~LockWatch() { QObject::disconnect(m_connection); }
    LockWatch(const LockWatch&) = delete;
    LockWatch& operator=(const LockWatch&) = delete;

    void throwIfLocked() const {
        if (*m_locked) {
            throw AppError(QStringLiteral("vault_locked"));
        }
    }

private:
    std::shared_ptr<bool> m_locked;
    QMetaObject::Connection m_connection;
};

} // namespace

QCoro::Task<QByteArray> StandaloneBackupService::snapshotStandaloneVault() {
    const LockWatch watch(m_vault);
    const StoredKeys keys = co_await readStoredKeys(m_secrets);
    if (!keys.salt || !keys.verifier) {
        throw AppError(QStringLiteral("local_vault_not_initialised"),
                       QStringLiteral("Local vault not initialised"));
    }
    if (!QFileInfo::exists(m_db->path())) {
        throw AppError(QStringLiteral("local_vault_database_not_found"),
                       QStringLiteral("Local vault database not found"));
    }
    // A folder of this snapshot's own, which neither another snapshot nor a lock's clean-up
    // touches while the copy is made and read.
    auto folder = std::make_shared<WorkFolder>();
    const QString copy = folder->filePath(QStringLiteral("vault.db"));
    const QString target = folder->filePath(kVaultBackupFileName);

    std::exception_ptr failure;
    QByteArray bytes;
    try {
        const std::shared_ptr<SqliteDatabase> live = co_await m_db->openStandaloneDb();
        // VACUUM INTO writes only a new file: the folder is new, so the copy is ours.
        auto snapshot = [copy](SqliteConnection& c) { c.execute(QStringLiteral("VACUUM INTO ?"), {copy}); };
        co_await live->run(std::move(snapshot));
        watch.throwIfLocked();
        VaultBackupMeta meta;
        meta.salt = keys.salt;
        meta.verifier = keys.verifier;
        auto build = [copy, target, meta] { return buildBackupFile(copy, target, meta); };
        bytes = co_await runOnWorker(std::move(build));
        watch.throwIfLocked();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await folder->remove();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return bytes;
}

QCoro::Task<QString> StandaloneBackupService::backupStandaloneVault() {
    const LockWatch watch(m_vault);
    QByteArray bytes = co_await snapshotStandaloneVault();
    const std::shared_ptr<SaveFileDialog> dialog = m_saveDialog();
    const std::optional<QString> chosen =
        co_await dialog->chooseSavePath(kSaveVaultBackupTitle, kVaultBackupFileName);
    if (!chosen) {
        throw AppError(QStringLiteral("backup_cancelled"));
    }
    watch.throwIfLocked();
    const QString target = *chosen;
    auto write = [target, bytes = std::move(bytes)] { writePrivateFileAtomically(target, bytes); };
    co_await runOnWorker(std::move(write));
    logLine(kTag, QStringLiteral("backup saved"));
    co_return target;
}

QCoro::Task<StagedRestore> StandaloneBackupService::stageRestore(QString chosenPath) {
    const QString incoming = incomingRestorePath(m_db->path());
    // The chosen file is copied first, so it cannot change between its check and its use; the
    // copy is rebuilt into the restore's file next to the vault.
    auto folder = std::make_shared<WorkFolder>();
    auto stage = [chosenPath, incoming, copy = folder->filePath(QStringLiteral("chosen.db"))] {
        removeWithCompanions(incoming);
        copyIntoPrivateFile(chosenPath, copy);
        {
            ReadOnlyFile from(copy);
            const Inspection checked = inspect(from);
            rebuildVault(from, checked.version, checked.meta, incoming);
        }
        restoreSteps.reach("staged");
        try {
            return inspectVaultBackup(incoming);
        } catch (...) {
            removeWithCompanions(incoming);
            throw;
        }
    };
    StagedRestore staged;
    staged.path = incoming;
    std::exception_ptr stageFailure;
    try {
        staged.meta = co_await runOnWorker(std::move(stage));
    } catch (...) {
        stageFailure = std::current_exception();
    }
    co_await folder->remove();
    if (stageFailure) {
        std::rethrow_exception(stageFailure);
    }
    if (!staged.meta.carriesKeys()) {
        // A plain copy opens only with the stored salt and verifier: there must be some.
        std::optional<StoredKeys> stored;
        std::exception_ptr failure;
        try {
            stored = co_await readStoredKeys(m_secrets);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || !stored->salt || !stored->verifier) {
            discardRestore(staged);
            if (failure) {
                std::rethrow_exception(failure);
            }
            throw AppError(QStringLiteral("local_vault_not_initialised"),
                           QStringLiteral("Local vault not initialised"));
        }
    }
    co_return staged;
}

QCoro::Task<bool> StandaloneBackupService::checkRestorePassword(StagedRestore& staged, QString password) {
    std::optional<QString> salt = staged.meta.salt;
    std::optional<QString> verifier = staged.meta.verifier;
    if (!staged.meta.carriesKeys()) {
        const StoredKeys stored = co_await readStoredKeys(m_secrets);
        salt = stored.salt;
        verifier = stored.verifier;
    }
    if (!salt || !verifier) {
        co_return false;
    }
    // The vault's own derivation, into keys of the check's own: the open vault's keys are never
    // touched.
    StandaloneKeyStore keys;
    bool matches = false;
    try {
        co_await deriveStandaloneKeys(keys, password, *salt);
        matches = co_await computeStandaloneVerifier(keys) == *verifier;
    } catch (const std::exception&) {
        matches = false;
    }
    if (!matches) {
        co_return false;
    }
    const StandaloneKeyStore* opening = &keys;
    auto count = [path = staged.path, opening] { return countUnreadableRows(path, *opening); };
    const RowCount counted = co_await runOnWorker(std::move(count));
    staged.rows = counted.rows;
    staged.unreadableRows = counted.unreadable;
    staged.passwordChecked = true;
    co_return true;
}

void StandaloneBackupService::discardRestore(const StagedRestore& staged) {
    removeQuietly(staged.path);
}

QCoro::Task<> StandaloneBackupService::commitRestore(StagedRestore staged) {
    if (!staged.passwordChecked) {
        discardRestore(staged);
        throw AppError(QStringLiteral("wrong_password"));
    }
    if (staged.unreadableRows > 0) {
        discardRestore(staged);
        throw unreadableRowsError(staged);
    }
    const QString databasePath = m_db->path();
    const QString pending = pendingRestorePath(databasePath);
    std::optional<StoredKeys> previous;
    std::exception_ptr failure;
    bool keysChanged = false;
    try {
        // Kept for putting back should the swap fail in this process.
        previous = co_await readStoredKeys(m_secrets);
        // From here on the copy is checked and its password matched: a crash after this rename
        // is completed by the next start, never rolled back.
        auto mark = [from = staged.path, pending] {
            removeWithCompanions(pending);
            renameSynced(from, pending);
        };
        co_await runOnWorker(std::move(mark));
        restoreSteps.reach("pending");
        co_await m_db->closeStandaloneDb();
        restoreSteps.reach("closed");
        // A backup of this very vault carries the keys already stored: nothing to write.
        if (staged.meta.carriesKeys() &&
            (staged.meta.salt != previous->salt || staged.meta.verifier != previous->verifier)) {
            keysChanged = true;
            co_await writeStoredKeys(m_secrets, *staged.meta.salt, *staged.meta.verifier);
        }
        auto swap = [pending, databasePath] { swapInPending(pending, databasePath); };
        co_await runOnWorker(std::move(swap));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        logLine(kTag, QStringLiteral("vault restored from a backup"));
        co_return;
    }
    // The old file is still in place. A failure the user is told of is undone here, before it
    // is shown: the old salt and verifier go back with the old file and the copy goes, so the
    // next start completes nothing and what is done in the old vault meanwhile stays.
    bool undone = !keysChanged;
    if (keysChanged && previous && previous->salt && previous->verifier) {
        undone = co_await putBackStoredKeys(m_secrets, *previous);
    }
    if (undone) {
        removeQuietly(pending);
        discardRestore(staged);
    } else {
        // The stored keys are (partly) the backup's and no longer open the old vault: the next
        // start completes the swap, which leaves a vault that opens.
        logLine(kTag, QStringLiteral("restore left pending: the stored keys could not be put back"));
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> finishInterruptedRestore(std::shared_ptr<const SessionSecrets> secrets, QString databasePath) {
    const QString incoming = incomingRestorePath(databasePath);
    const QString pending = pendingRestorePath(databasePath);
    try {
        auto clear = [incoming] { removeWithCompanions(incoming); };
        co_await runOnWorker(std::move(clear));
        if (!QFileInfo::exists(pending)) {
            co_return;
        }
        auto inspect = [pending] { return inspectVaultBackup(pending); };
        const VaultBackupMeta meta = co_await runOnWorker(std::move(inspect));
        if (meta.carriesKeys()) {
            co_await writeStoredKeys(secrets, *meta.salt, *meta.verifier);
        }
        auto swap = [pending, databasePath] { swapInPending(pending, databasePath); };
        co_await runOnWorker(std::move(swap));
        logLine(kTag, QStringLiteral("an interrupted restore was completed"));
    } catch (const std::exception& e) {
        logLine(kTag, QStringLiteral("an interrupted restore could not be completed: ") + failureText(e));
    }
}

const Provider<StandaloneBackupService> standaloneBackupServiceProvider{
    "standaloneBackupServiceProvider", [](ProviderContainer& c) {
        ProviderContainer* container = &c;
        return std::make_shared<StandaloneBackupService>(
            c.read(StandaloneVaultDbProvider), c.read(SecureStorageProvider),
            c.read(StandaloneVaultControllerProvider),
            [container] { return container->read(saveFileDialogProvider); });
    }};

} // namespace kelvory
