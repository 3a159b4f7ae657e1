#pragma once

#include "platform/app_error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvory {

// One SQLite value. Texts are UTF-8 in the file; blobs stay bytes.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, QString, QByteArray>;
using SqlArgs = std::vector<SqlValue>;

// A failed SQLite call. The code is "disk_full" (SQLITE_FULL, or a file that could not be made
// for ENOSPC or EDQUOT), "read_only_place" (SQLITE_READONLY, or EROFS or EACCES) or else
// "sqlite_error"; extendedCode() is SQLite's extended result
// code (for example 2067 for a UNIQUE constraint). The message is SQLite's own text and never
// holds a bound value.
class SqliteError : public AppError {
public:
    // systemError: the errno behind a file that could not be opened or written, if known.
    SqliteError(int extendedCode, const QString& message, int systemError = 0);
    int extendedCode() const noexcept { return m_extendedCode; }

private:
    int m_extendedCode;
};

// The rows of a query, plain data that crosses from the worker to the caller.
struct SqlResult {
    QStringList columns;
    std::vector<std::vector<SqlValue>> rows;

    bool empty() const { return rows.empty(); }
    // Index of a column by name, -1 when the query has none of that name.
    int column(const QString& name) const { return static_cast<int>(columns.indexOf(name)); }
    const SqlValue& at(std::size_t row, const QString& name) const;
};

// Readers of one value; a value of another kind gives nullopt.
std::optional<std::int64_t> sqlInt(const SqlValue& v);
std::optional<QString> sqlText(const SqlValue& v);
bool sqlIsNull(const SqlValue& v);

// One open connection. Used only on the worker thread, inside SqliteDatabase::run.
class SqliteConnection {
public:
    explicit SqliteConnection(const QString& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Every value is bound with "?"; statements are prepared once and kept.
    void execute(const QString& sql, const SqlArgs& args = {});
    SqlResult query(const QString& sql, const SqlArgs& args = {});
    // An INSERT whose first "?" takes a text of `size` bytes too large to be held in memory
    // twice (a vault's sealed reply): the row is inserted with a placeholder of that size that
    // takes no memory of its own (its bytes read as zero), then produce(write) writes the
    // text's parts in order straight into the row's `column` of `table` (a column that no
    // index covers), each where the last ended. The rest of the "?" take `args`. One transaction: a failure,
    // or parts that do not add up to `size`, leaves the table as it was. Throws SqliteError, or what produce
    // throws.
    void
    insertWithTextInParts(const QString& sql, std::size_t size, const SqlArgs& args, const char* table,
                          const char* column,
                          const std::function<void(const std::function<void(std::string_view)>&)>& produce);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    std::int64_t lastInsertRowId() const;

    int userVersion();
    void setUserVersion(int version);

    // Runs fn inside BEGIN IMMEDIATE ... COMMIT; any exception rolls back and is passed on.
    // Inside a transaction already open, fn joins it: the outer one commits or rolls back.
    template <typename F> auto transaction(F&& fn) -> decltype(fn()) {
        if (inTransaction()) {
            return fn();
        }
        execute(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                execute(QStringLiteral("COMMIT"));
            } else {
                auto r = fn();
                execute(QStringLiteral("COMMIT"));
                return r;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

private:
    bool inTransaction() const;
    sqlite3_stmt* prepare(const QString& sql);
    void bind(sqlite3_stmt* stmt, const SqlArgs& args);
    [[noreturn]] void fail(int rc);
    void rollbackQuietly() noexcept;

    sqlite3* m_db = nullptr;
    std::map<QString, sqlite3_stmt*> m_statements;
};

} // namespace kelvory
