#pragma once

#include "platform/app_error.h"
#include "platform/crypto/thread_state.h"
#include "platform/sqlite_connection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvory {

// A database file reached through the one SQLite worker thread. Every job of every database
// runs there, one after another in the order they were started, so a read-modify-write done
// as one job cannot interleave with another statement. The file is opened by the first job
// (on the worker), where the schema is created or upgraded inside one transaction.
class SqliteDatabase {
public:
    using CreateStep = std::function<void(SqliteConnection&)>;
    using UpgradeStep = std::function<void(SqliteConnection&, int oldVersion, int newVersion)>;

    // No I/O here: the file opens with the first job.
    SqliteDatabase(QString path, int version, CreateStep onCreate, UpgradeStep onUpgrade);
    // Closes the connection on the worker after the jobs already started.
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    const QString& path() const { return m_state->path; }

    // Opens the file now (when not yet open) so that opening errors surface here.
    QCoro::Task<> ensureOpen();
    QCoro::Task<> execute(QString sql, SqlArgs args = {});
    QCoro::Task<SqlResult> query(QString sql, SqlArgs args = {});
    // Closes the connection; a later job opens the file again.
    QCoro::Task<> close();

    // Runs fn(SqliteConnection&) on the worker and hands its result back. Only plain data may
    // go in and come out.
    template <typename F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F, SqliteConnection&>> {
        using R = std::invoke_result_t<F, SqliteConnection&>;
        auto state = m_state;
        // The future is a named local: g++ 12 destroys temporaries inside a co_await
        // expression twice.
        if constexpr (std::is_void_v<R>) {
            auto job = [state, fn]() mutable {
                return capture<std::monostate>([&] {
                    fn(state->connection());
                    return std::monostate{};
                });
            };
            QFuture<Outcome<std::monostate>> future = QtConcurrent::run(&workerPool(), std::move(job));
            Outcome<std::monostate> out = co_await future;
            out.unwrap();
        } else {
            auto job = [state, fn]() mutable { return capture<R>([&] { return fn(state->connection()); }); };
            QFuture<Outcome<R>> future = QtConcurrent::run(&workerPool(), std::move(job));
            Outcome<R> out = co_await future;
            co_return out.unwrap();
        }
    }

private:
    struct State {
        QString path;
        int version;
        CreateStep onCreate;
        UpgradeStep onUpgrade;
        std::unique_ptr<SqliteConnection> conn; // touched only on the worker
        SqliteConnection& connection();
    };

    template <typename R> struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
        R unwrap() {
            if (error) {
                std::rethrow_exception(error);
            }
            return std::move(*value);
        }
    };

    // Runs one worker job. Jobs may decrypt (the standalone vault's rows): the worker's
    // cipher contexts are freed when each ends.
    template <typename R, typename G> static Outcome<R> capture(G&& g) {
        const crypto::ThreadCryptoScope cryptoScope;
        Outcome<R> out;
        try {
            out.value.emplace(g());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    }

    static QThreadPool& workerPool();

    std::shared_ptr<State> m_state;
};

} // namespace kelvory
