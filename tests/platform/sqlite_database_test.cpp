/*
 * Exercises SqliteDatabase on real files in a temporary folder: schema steps, error reporting, job
 * order, rollback, text written in parts, and the crypto state a job leaves behind. Each database
 * call returns a task that test::await drives to its result or its exception. The work itself runs
 * on a worker as jobs that receive a SqliteConnection, and the first job to need the file opens it
 * and runs the schema step.
 */
#include "platform/sqlite_database.h"

#include "platform/app_error.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/thread_state.h"

#include "tests/support/await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvory;

namespace {

// Records what the schema callbacks were asked to do: how often the schema was created, and one
// (from, to) pair for each upgrade call.
struct SchemaSteps {
    int created = 0;
    std::vector<std::pair<int, int>> upgrades;
};

// Both callbacks keep a reference to steps and run later, when a job opens the file, so steps must
// be declared before the database and outlive it.
std::unique_ptr<SqliteDatabase> openDb(const QString& path, int version, SchemaSteps& steps) {
    return std::make_unique<SqliteDatabase>(
        path, version,
        [&steps](SqliteConnection& c) {
            ++steps.created;
            c.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE)"));
        },
        [&steps](SqliteConnection& c, int from, int to) {
            steps.upgrades.emplace_back(from, to);
            c.execute(QStringLiteral("ALTER TABLE t ADD COLUMN extra TEXT"));
        });
}

// SQLite keeps user_version in the file header and it is 0 in a new file. Reading it through a
// query also forces the database open, so a call to this helper is enough to trigger the schema
// step.
int storedVersion(SqliteDatabase& db) {
    const SqlResult r = test::await(db.query(QStringLiteral("PRAGMA user_version")));
    return static_cast<int>(*sqlInt(r.rows[0][0]));
}

class SqliteDatabaseTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts without a t.db, while
    // databases opened within one test share the same file.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("t.db")); }
};

} // namespace

TEST_F(SqliteDatabaseTest, CreatesOnceThenUpgradesFromTheStoredVersion) {
    SchemaSteps steps;
    {
        auto db = openDb(path(), 1, steps);
        EXPECT_EQ(storedVersion(*db), 1);
        test::await(db->close());
        EXPECT_EQ(storedVersion(*db), 1); // reopened by the next job, not created again
    }
    {
        auto db = openDb(path(), 3, steps);
        // The column extra exists only after the upgrade callback has run, so this insert also
        // shows that the upgrade comes before the first job.
        test::await(db->execute(QStringLiteral("INSERT INTO t (v, extra) VALUES (?, ?)"),
                                {QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_EQ(storedVersion(*db), 3);
    }
    EXPECT_EQ(steps.created, 1);
    // The jump from 1 to 3 arrives as a single call; an upgrade step has to handle every version
    // in between by itself.
    ASSERT_EQ(steps.upgrades.size(), 1u);
    EXPECT_EQ(steps.upgrades[0], std::make_pair(1, 3));
}

TEST_F(SqliteDatabaseTest, AFailingSchemaStepLeavesTheFileUntouchedAndSurfacesTheError) {
    SqliteDatabase db(path(), 2,
                      [](SqliteConnection& c) {
                          // The first statement succeeds and the second fails because the table is
                          // already there, so the step breaks off with a change to undo.
                          c.execute(QStringLiteral("CREATE TABLE a (x)"));
                          c.execute(QStringLiteral("CREATE TABLE a (x)"));
                      },
                      {});
    EXPECT_THROW(test::await(db.ensureOpen()), SqliteError);

    SchemaSteps steps;
    auto again = openDb(path(), 2, steps);
    EXPECT_EQ(storedVersion(*again), 2);
    EXPECT_EQ(steps.created, 1); // version 0 again: the failed create was rolled back
    // Had the first CREATE TABLE been committed, table a would still be listed here beside the new
    // schema.
    const SqlResult tables = test::await(
        again->query(QStringLiteral("SELECT name FROM sqlite_master WHERE name = ?"), {QStringLiteral("a")}));
    EXPECT_TRUE(tables.empty());
}

TEST_F(SqliteDatabaseTest, ReportsExtendedCodesAndKeepsBoundTextVerbatim) {
    SchemaSteps steps;
    auto db = openDb(path(), 1, steps);
    const QString hostile = QStringLiteral("x'); DROP TABLE t; --");
    test::await(db->execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {hostile}));
    try {
        test::await(db->execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {hostile}));
        FAIL() << "duplicate accepted";
    } catch (const SqliteError& e) {
        // The low byte is the primary code, 19 for a constraint, and the next byte tells which
        // one: 19 + 8 × 256 = 2067.
        EXPECT_EQ(e.extendedCode(), 2067); // SQLITE_CONSTRAINT_UNIQUE
        EXPECT_EQ(e.code(), "sqlite_error");
        // The error text must not repeat bound values, since those can be user data that would
        // then reach logs or the screen.
        EXPECT_FALSE(e.message().contains(QStringLiteral("DROP")));
    }
    const SqlResult r = test::await(db->query(QStringLiteral("SELECT v FROM t")));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(sqlText(r.at(0, QStringLiteral("v"))), hostile);
    // SQLite treats an unbound placeholder as NULL, and a UNIQUE column accepts NULL, so this
    // error has to come from a check on the number of arguments.
    EXPECT_THROW(test::await(db->execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"))), SqliteError);
}

TEST_F(SqliteDatabaseTest, JobsStartedTogetherRunInTheOrderTheyWereStarted) {
    SchemaSteps steps;
    auto db = openDb(path(), 1, steps);
    // The tasks start when they are created, not when they are awaited, so all fifty inserts are
    // queued before the query below. Ids are assigned in ascending order, which makes ORDER BY id
    // show the order of execution.
    std::vector<QCoro::Task<>> pending;
    for (int i = 0; i < 50; ++i) {
        pending.push_back(db->execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {QString::number(i)}));
    }
    auto read = db->query(QStringLiteral("SELECT v FROM t ORDER BY id"));
    const SqlResult r = test::await(std::move(read));
    ASSERT_EQ(r.rows.size(), 50u); // the query was queued after every insert
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(sqlText(r.rows[static_cast<std::size_t>(i)][0]), QString::number(i));
    }
    // Awaiting the inserts afterwards brings up any exception they hold, which would otherwise go
    // unnoticed.
    for (auto& t : pending) {
        test::await(std::move(t));
    }
}

TEST_F(SqliteDatabaseTest, ATransactionThatThrowsRollsBack) {
    SchemaSteps steps;
    auto db = openDb(path(), 1, steps);
    // The exception has to pass through the transaction, the job and the task and still arrive as
    // an AppError.
    EXPECT_THROW(test::await(db->run([](SqliteConnection& c) {
                     c.transaction([&] {
                         c.execute(QStringLiteral("INSERT INTO t (v) VALUES ('a')"));
                         throw AppError(QStringLiteral("boom"));
                     });
                 })),
                 AppError);
    const SqlResult r = test::await(db->query(QStringLiteral("SELECT COUNT(*) AS c FROM t")));
    EXPECT_EQ(sqlInt(r.at(0, QStringLiteral("c"))), 0);
}

TEST_F(SqliteDatabaseTest, ATextWrittenInPartsIsStoredAsTextOrNotAtAll) {
    SchemaSteps steps;
    auto db = openDb(path(), 1, steps);
    test::await(db->execute(QStringLiteral("CREATE TABLE big (id INTEGER PRIMARY KEY, body TEXT NOT NULL)")));
    const QString sql = QStringLiteral("INSERT OR REPLACE INTO big (body, id) VALUES (?, ?)");
    // Runs one write as a job and returns the error code, or an empty string on success. The job
    // copies its inputs because it runs on the worker. The single bound value, 1, is the id; the
    // body placeholder comes first in the statement and is filled by the calls to put, whose
    // lengths must add up to size.
    const auto write = [&](std::size_t size, std::vector<std::string> parts, bool failAfterFirst) {
        return test::await(db->run([=](SqliteConnection& c) {
            try {
                c.insertWithTextInParts(sql, size, {std::int64_t{1}}, "big", "body",
                                        [&](const std::function<void(std::string_view)>& put) {
                                            for (const std::string& part : parts) {
                                                put(part);
                                                if (failAfterFirst) {
                                                    throw AppError(QStringLiteral("boom"));
                                                }
                                            }
                                        });
                return QString();
            } catch (const AppError& e) {
                return e.code();
            }
        }));
    };
    // Joins the body and its SQL type, so a value stored as a blob would show up as a different
    // suffix. No row gives an empty string, which differs from the "/text" of an empty body.
    const auto stored = [&] {
        const SqlResult r =
            test::await(db->query(QStringLiteral("SELECT body, typeof(body) FROM big WHERE id = 1")));
        return r.empty() ? QString() : *sqlText(r.rows[0][0]) + QLatin1Char('/') + *sqlText(r.rows[0][1]);
    };
    // The parts have 3 + 1 + 0 + 3 = 7 bytes, so an empty part in the middle is accepted.
    EXPECT_EQ(write(7, {"abc", "d", "", "efg"}, false), QString());
    EXPECT_EQ(stored(), "abcdefg/text");
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<std::string> parts;
        bool failAfterFirst;
        const char* code;
    };
    // Each case replaces the row with id 1, and INSERT OR REPLACE removes the old row first.
    // Finding the old text afterwards therefore shows that the whole statement was undone, not
    // just the new text.
    for (const Case& c : {Case{"a failure part way", 6, {"xyz", "uvw"}, true, "boom"},
                          Case{"parts short of the size", 6, {"xyz"}, false, "sqlite_error"},
                          Case{"parts beyond the size", 2, {"xyz"}, false, "sqlite_error"}}) {
        EXPECT_EQ(write(c.size, c.parts, c.failAfterFirst), c.code) << c.what;
        EXPECT_EQ(stored(), "abcdefg/text") << c.what; // the row as it was
    }
    EXPECT_EQ(write(0, {}, false), QString());
    EXPECT_EQ(stored(), "/text");
}

TEST_F(SqliteDatabaseTest, AJobThatDecryptsLeavesNoKeyedContextOnTheWorker) {
    SqliteDatabase db(path(), 1, {}, {});
    const QByteArray key(32, '\x44');
    const QByteArray iv(16, '\x55');
    auto decrypting = [key, iv](SqliteConnection&) {
        (void)crypto::aes256CbcEncrypt(crypto::view(key), crypto::view(iv), crypto::view(QByteArray("row")));
        return crypto::threadCryptoContextCount();
    };
    EXPECT_EQ(test::await(db.run(decrypting)), 1); // the job itself had its context
    // The count belongs to the calling thread, so it has to be read by a second job; reading it
    // here in the test would say nothing about the worker.
    auto counting = [](SqliteConnection&) { return crypto::threadCryptoContextCount(); };
    EXPECT_EQ(test::await(db.run(counting)), 0);
}
