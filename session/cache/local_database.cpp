#include "session/cache/local_database.h"

#include "core/db_crypto_init.h"
#include "core/secure_storage.h"

#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/bounded_json.h"
#include "platform/clock_providers.h"
#include "platform/codecs.h"
#include "platform/log.h"
#include "platform/memory_release.h"
#include "session/auth/account_label.h"
#include "session/cache/cache_schema.h"
#include "session/vault/queued_edit.h"

#include <QCryptographicHash>
#include <QtConcurrent>

#include <QCoroFuture>

namespace kelvory {

namespace {
constexpr int kSchemaVersion = 6;

CacheJson parseObject(const QString& text) {
    CacheJson json = parseBoundedOrderedJson(text.toStdString());
    if (!json.is_object()) {
        throw AppError(QStringLiteral("invalid_sync_cache"),
                       QStringLiteral("the cached reply is not an object"));
    }
    return json;
}

QString kindText(AcknowledgedKind kind) {
    return kind == AcknowledgedKind::cipher ? QStringLiteral("cipher") : QStringLiteral("folder");
}

} // namespace

LocalDatabase::LocalDatabase(std::shared_ptr<const DbCrypto> crypto, std::shared_ptr<Clock> clock,
                             QString path, std::shared_ptr<const SessionSecrets> accounts,
                             std::shared_ptr<const ServerSettings> servers)
    : m_crypto(std::move(crypto)), m_clock(std::move(clock)), m_path(std::move(path)),
      m_accounts(std::move(accounts)), m_servers(std::move(servers)) {}

namespace {

std::optional<QString> anchorOf(SqliteConnection& c, const QString& address) {
    const SqlResult r =
        c.query(QStringLiteral("SELECT anchor FROM server_addresses WHERE address = ?"), SqlArgs{address});
    return r.empty() ? std::nullopt : sqlText(r.rows[0][0]);
}

// The addresses name the server of that anchor, and so does every address filed with any of them.
void joinServer(SqliteConnection& c, const QStringList& addresses, const QString& anchor) {
    for (const QString& address : addresses) {
        const std::optional<QString> known = anchorOf(c, address);
        if (!known) {
            c.execute(QStringLiteral("INSERT INTO server_addresses (address, anchor) VALUES (?, ?)"),
                      SqlArgs{address, anchor});
        } else if (*known != anchor) {
            c.execute(QStringLiteral("UPDATE server_addresses SET anchor = ? WHERE anchor = ?"),
                      SqlArgs{anchor, *known});
        }
    }
}

// The rows of `other` become the rows of `label`.
void refileRows(SqliteConnection& c, const QString& label, const QString& other) {
    for (const char* table : {"write_queue", "refused_writes"}) {
        c.execute(QStringLiteral("UPDATE %1 SET account = ? WHERE account = ?").arg(QLatin1String(table)),
                  SqlArgs{label, other});
    }
    // One copy per record and one reply per account: the ones filed under the label in use are
    // the newer.
    c.execute(QStringLiteral("UPDATE OR IGNORE acknowledged SET account = ? WHERE account = ?"),
              SqlArgs{label, other});
    c.execute(QStringLiteral("DELETE FROM acknowledged WHERE account = ?"), SqlArgs{other});
    c.execute(QStringLiteral("UPDATE sync_cache SET account = ? WHERE account = ? AND NOT EXISTS "
                             "(SELECT 1 FROM sync_cache WHERE account = ?)"),
              SqlArgs{label, other, label});
    c.execute(QStringLiteral("DELETE FROM sync_cache WHERE account = ?"), SqlArgs{other});
}

// The rows the same account filed under another address of its server come to the label.
void claimServersRows(SqliteConnection& c, const QString& label) {
    const QString anchor = labelAddress(label);
    if (anchor.isEmpty()) {
        return;
    }
    const QString who = labelWho(label);
    const SqlResult others =
        c.query(QStringLiteral("SELECT address FROM server_addresses WHERE anchor = ? AND address <> ?"),
                SqlArgs{anchor, anchor});
    for (const auto& row : others.rows) {
        if (const std::optional<QString> address = sqlText(row[0])) {
            refileRows(c, label, labelOnServer(*address, who));
        }
    }
}

// See accountFor. The addresses are the configured ones, the internal one first; the session is
// the digest of the stored refresh token, which a sign-in replaces.
QString fileAccount(SqliteConnection& c, const QString& who, const QStringList& addresses,
                    const std::optional<QString>& session, bool claim) {
    std::optional<QString> kept;
    if (session) {
        const SqlResult r = c.query(
            QStringLiteral("SELECT label FROM signed_in_session WHERE id = 1 AND who = ? AND session = ?"),
            SqlArgs{who, *session});
        if (!r.empty()) {
            kept = sqlText(r.rows[0][0]);
        }
    }
    std::optional<QString> known;
    for (const QString& address : addresses) {
        if ((known = anchorOf(c, address))) {
            break;
        }
    }
    const QString anchor = kept ? labelAddress(*kept) : known.value_or(addresses.value(0));
    // The addresses configured together name one server. While a session goes on, an address
    // that joins no known one proves nothing yet: the server that accepts the session there
    // (serverAccepted) makes it this server's.
    const std::optional<QString> joinTo = kept ? known : std::optional<QString>(anchor);
    if (joinTo && !joinTo->isEmpty()) {
        joinServer(c, addresses, *joinTo);
    }
    const QString label = kept ? *kept : labelOnServer(anchor, who);
    if (session && !kept) {
        c.execute(QStringLiteral("INSERT OR REPLACE INTO signed_in_session (id, who, session, label) "
                                 "VALUES (1, ?, ?, ?)"),
                  SqlArgs{who, *session, label});
    }
    if (claim) {
        claimServersRows(c, label);
    }
    return label;
}

} // namespace

QCoro::Task<QString> LocalDatabase::accountFor(QString token) {
    if (!m_accounts) {
        co_return QString();
    }
    const QString who = co_await accountWho(*m_accounts, token);
    if (!m_servers) {
        co_return labelOnServer(QString(), who);
    }
    const QStringList addresses = co_await configuredAddresses();
    const std::optional<QString> session = co_await sessionDigest();
    auto db = co_await database();
    const QString asked =
        QStringList{who, session.value_or(QString()), addresses.join(QLatin1Char(' '))}.join(
            QLatin1Char('\n'));
    const bool claim = !m_claimed.contains(asked);
    auto job = [who, addresses, session, claim](SqliteConnection& c) {
        return c.transaction([&] { return fileAccount(c, who, addresses, session, claim); });
    };
    const QString label = co_await db->run(std::move(job));
    if (claim) {
        m_claimed.insert(asked);
    }
    co_return label;
}

QCoro::Task<std::optional<QString>> LocalDatabase::signedInAccount() {
    if (!m_accounts) {
        co_return QString();
    }
    const std::optional<QString> token = co_await m_accounts->readAccessToken();
    if (!token) {
        co_return std::nullopt;
    }
    co_return co_await accountFor(*token);
}

QCoro::Task<QStringList> LocalDatabase::configuredAddresses() {
    QStringList addresses;
    // Named: g++ 12 destroys temporaries inside a co_await expression twice.
    const std::optional<QString> internal = co_await m_servers->readInternalUrl();
    const std::optional<QString> external = co_await m_servers->readExternalUrl();
    for (const std::optional<QString>* typed : {&internal, &external}) {
        if (*typed && !(*typed)->trimmed().isEmpty()) {
            const QString address = serverAddress(**typed);
            if (!addresses.contains(address)) {
                addresses << address;
            }
        }
    }
    co_return addresses;
}

QCoro::Task<std::optional<QString>> LocalDatabase::sessionDigest() {
    const std::optional<QString> refresh = co_await m_accounts->readRefreshToken();
    if (!refresh || refresh->isEmpty()) {
        co_return std::nullopt;
    }
    co_return QString::fromLatin1(
        QCryptographicHash::hash(refresh->toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<> LocalDatabase::serverAccepted(QString account) {
    if (!m_accounts || !m_servers || labelAddress(account).isEmpty()) {
        co_return;
    }
    const QStringList addresses = co_await configuredAddresses();
    const std::optional<QString> session = co_await sessionDigest();
    auto db = co_await database();
    auto job = [account, addresses, session](SqliteConnection& c) {
        c.transaction([&] {
            // Another spelling may have had rows of its own (an earlier sign-in there): they
            // are this account's now too.
            joinServer(c, addresses, labelAddress(account));
            if (session) {
                c.execute(QStringLiteral("INSERT OR REPLACE INTO signed_in_session (id, who, session, label) "
                                         "VALUES (1, ?, ?, ?)"),
                          SqlArgs{labelWho(account), *session, account});
            }
            claimServersRows(c, account);
        });
    };
    co_await db->run(std::move(job));
    m_claimed.clear(); // the server's addresses may have grown
}

QCoro::Task<int> LocalDatabase::unclaimableWriteCount() {
    if (!m_accounts) {
        co_return 0; // one unnamed account owns every row
    }
    auto db = co_await database();
    const SqlResult r = co_await db->query(QStringLiteral(
        "SELECT COUNT(*) FROM write_queue WHERE account IS NULL OR substr(account, 1, 7) <> 'server:'"));
    co_return r.empty() ? 0 : static_cast<int>(sqlInt(r.rows[0][0]).value_or(0));
}

QCoro::Task<QString> LocalDatabase::requireSignedInAccount() {
    const std::optional<QString> account = co_await signedInAccount();
    if (!account) {
        throw AppError(QStringLiteral("not_authenticated"));
    }
    co_return *account;
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> LocalDatabase::database() {
    // Returned as a copy: QCoro's co_return moves from an lvalue, and a member moved out would
    // make every later call open the file again, past its lock.
    if (m_db) {
        co_return std::shared_ptr<SqliteDatabase>(m_db);
    }
    // Read before the file opens: the step from version 3 files the rows of that time under the
    // server configured now.
    std::optional<QString> server;
    if (m_accounts && m_servers) {
        server = co_await configuredServerAddress(*m_servers);
    }
    if (!m_db) {
        if (m_path.isEmpty()) {
            m_path = app_paths::databasesDir() + QStringLiteral("/vault_cache.db");
        }
        // No second opener, here or in another process, replays the same queue.
        m_lock = ExclusiveFileLock::acquire(m_path);
        // A queued body names the account it was encrypted for by the subject of its token;
        // a database of one unnamed account files every row under "".
        auto ownerOf = [crypto = m_crypto, named = m_accounts != nullptr](const QString& blob) {
            const CacheJson body = parseObject(crypto->decryptNow(blob));
            const auto it = body.find("encryptedFor");
            if (!named || it == body.end() || !it->is_string()) {
                return QString();
            }
            return QStringLiteral("sub:") + codec::utf8Text(it->get_ref<const std::string&>());
        };
        m_db = std::make_shared<SqliteDatabase>(m_path, kSchemaVersion, createCacheSchema,
                                                [ownerOf, server](SqliteConnection& c, int oldVersion, int) {
                                                    upgradeCacheSchema(c, oldVersion, ownerOf, server);
                                                });
    }
    co_return std::shared_ptr<SqliteDatabase>(m_db);
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> LocalDatabase::openCacheDatabase() {
    auto db = co_await database();
    co_await db->ensureOpen();
    co_return db;
}

QCoro::Task<> LocalDatabase::dropSyncCache(const QString& account) {
    auto db = co_await database();
    const SqlArgs args{account};
    co_await db->execute(QStringLiteral("DELETE FROM sync_cache WHERE account = ?"), args);
}

QCoro::Task<std::optional<QString>> LocalDatabase::readSyncCacheLocked(const QString& account) {
    auto db = co_await database();
    const SqlArgs args{account};
    const SqlResult r = co_await db->query(
        QStringLiteral("SELECT raw_json FROM sync_cache WHERE id = 1 AND account = ?"), args);
    if (r.empty()) {
        co_return std::nullopt;
    }
    const auto blob = sqlText(r.rows[0][0]);
    if (!blob) {
        co_return std::nullopt;
    }
    std::optional<QString> plain;
    try {
        plain = co_await m_crypto->decryptBlob(*blob);
    } catch (const std::exception&) {
        plain.reset();
    }
    if (!plain) {
        co_await dropSyncCache(account);
    }
    co_return plain;
}

QCoro::Task<> LocalDatabase::writeSyncCacheLocked(const QString& account, QString json) {
    co_await storeSyncCacheBlob(account, co_await m_crypto->encryptBlob(std::move(json)));
}

namespace {

// One reply is kept, the last account's: another account's signs in online, and its sync
// brings its own.
constexpr char kStoreSyncCache[] =
    "INSERT OR REPLACE INTO sync_cache (id, raw_json, synced_at, account) VALUES (1, ?, ?, ?)";

void storeReplyRow(SqliteConnection& c, const QString& account, const QString& blob, const QString& now) {
    c.execute(QString::fromLatin1(kStoreSyncCache), SqlArgs{blob, now, account});
}

const char* listKeyOf(const QString& kind) {
    return kind == QLatin1String("cipher") ? "ciphers" : "folders";
}

// The change of a reply made to each acknowledged copy of the account, each seen as a reply
// of that one record. A copy the change takes out goes; one that does not read is left for
// the read, which drops it.
void patchAcknowledgedRows(SqliteConnection& c, const DbCrypto& crypto, const QString& account,
                           const std::function<bool(CacheJson&)>& mutator) {
    const SqlResult rows = c.query(
        QStringLiteral("SELECT id, kind, body FROM acknowledged WHERE account = ?"), SqlArgs{account});
    for (const auto& row : rows.rows) {
        const auto id = sqlInt(row[0]);
        const auto kind = sqlText(row[1]);
        const auto blob = sqlText(row[2]);
        if (!id || !kind || !blob) {
            continue;
        }
        std::optional<CacheJson> changed;
        bool removed = false;
        try {
            const CacheJson record = parseObject(crypto.decryptNow(*blob));
            CacheJson wrapped = CacheJson::object();
            const char* key = listKeyOf(*kind);
            wrapped[key] = CacheJson::array();
            wrapped[key].push_back(record);
            if (!mutator(wrapped)) {
                continue;
            }
            const CacheJson& list = wrapped[key];
            if (!list.is_array() || list.empty()) {
                removed = true;
            } else if (list[0] != record) {
                changed = list[0];
            }
        } catch (const std::exception&) {
            continue;
        }
        if (removed) {
            c.execute(QStringLiteral("DELETE FROM acknowledged WHERE id = ?"), SqlArgs{*id});
        } else if (changed) {
            c.execute(QStringLiteral("UPDATE acknowledged SET body = ? WHERE id = ?"),
                      SqlArgs{crypto.encryptUtf8Now(QByteArray::fromStdString(changed->dump())), *id});
        }
    }
}

} // namespace

QCoro::Task<> LocalDatabase::storeSyncCacheBlob(const QString& account, QString blob) {
    auto db = co_await database();
    const QString now = m_clock->now().toIso8601();
    auto job = [account, blob, now](SqliteConnection& c) { storeReplyRow(c, account, blob, now); };
    co_await db->run(std::move(job));
}

QCoro::Task<std::optional<QString>> LocalDatabase::readSyncCache() {
    const std::optional<QString> account = co_await signedInAccount();
    if (!account) {
        co_return std::nullopt;
    }
    auto held = co_await m_cacheMutex.lock();
    co_return co_await readSyncCacheLocked(*account);
}

QCoro::Task<> LocalDatabase::writeSyncCache(QString json) {
    const QString account = co_await requireSignedInAccount();
    auto held = co_await m_cacheMutex.lock();
    co_await writeSyncCacheLocked(account, std::move(json));
}

QCoro::Task<> LocalDatabase::writeSyncCacheUtf8(QString account, QByteArray json,
                                                std::optional<std::int64_t> replacesThrough) {
    auto held = co_await m_cacheMutex.lock();
    auto db = co_await database();
    // Sealed as it is written, on the database's worker: a large reply's blob (a third larger
    // than the reply) is never whole in memory beside the vault that the reply brought. The
    // reply and the end of the copies it holds go in one transaction: a crash leaves the old
    // reply with its copies, or the new one.
    auto job = [crypto = m_crypto, json = std::move(json),
                args = SqlArgs{m_clock->now().toIso8601(), account}, account,
                replacesThrough](SqliteConnection& c) {
        c.transaction([&] {
            // SQLite makes the new row whole in memory before it writes it: from the memory that
            // the load left free, not on top of it.
            releaseFreedMemoryNow();
            c.insertWithTextInParts(QString::fromLatin1(kStoreSyncCache),
                                    DbCrypto::blobLength(static_cast<std::size_t>(json.size())), args,
                                    "sync_cache", "raw_json",
                                    [&](const std::function<void(std::string_view)>& write) {
                                        crypto->encryptUtf8InParts(json, write);
                                    });
            if (replacesThrough) {
                c.execute(QStringLiteral("DELETE FROM acknowledged WHERE account = ? AND id <= ?"),
                          SqlArgs{account, *replacesThrough});
            }
        });
    };
    co_await db->run(std::move(job));
}

namespace {

// The decoded reply changed by the mutator and encoded again, or nothing when the mutator
// stored nothing; a failure comes back beside it. Plain data, so it runs on a worker: a large
// reply takes long enough to parse and write that the UI thread would stall.
struct ModifiedReply {
    std::optional<QString> text;
    std::exception_ptr failure;
};

// A plain function, not a coroutine: g++ 12 mishandles move-capturing lambdas built inside
// coroutines.
QFuture<ModifiedReply> startModify(QString text, std::function<bool(CacheJson&)> mutator) {
    return QtConcurrent::run([text = std::move(text), mutator = std::move(mutator)]() {
        ModifiedReply out;
        try {
            CacheJson reply = parseObject(text);
            if (mutator(reply)) {
                out.text = QString::fromStdString(reply.dump());
            }
        } catch (...) {
            out.failure = std::current_exception();
        }
        return out;
    });
}

} // namespace

QCoro::Task<> LocalDatabase::modifySyncCache(std::function<bool(CacheJson&)> mutator, bool dropOnFailure) {
    const std::optional<QString> account = co_await signedInAccount();
    if (!account) {
        co_return; // nobody's reply to change
    }
    auto held = co_await m_cacheMutex.lock();
    std::exception_ptr failure;
    std::optional<QString> replyBlob;
    try {
        const std::optional<QString> text = co_await readSyncCacheLocked(*account);
        if (text) {
            const ModifiedReply modified = co_await startModify(*text, mutator);
            if (modified.failure) {
                std::rethrow_exception(modified.failure);
            }
            if (modified.text) {
                replyBlob = co_await m_crypto->encryptBlob(*modified.text);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The changed reply and the same change of the acknowledged copies, in one transaction.
    try {
        auto db = co_await database();
        const std::shared_ptr<const DbCrypto> crypto = m_crypto;
        const QString owner = *account;
        const QString now = m_clock->now().toIso8601();
        auto job = [crypto, owner, replyBlob, now, mutator](SqliteConnection& c) {
            c.transaction([&] {
                if (replyBlob) {
                    storeReplyRow(c, owner, *replyBlob, now);
                }
                patchAcknowledgedRows(c, *crypto, owner, mutator);
            });
        };
        co_await db->run(std::move(job));
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        if (dropOnFailure) {
            co_await dropSyncCache(*account); // the next successful sync writes a fresh copy
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> LocalDatabase::patchSyncCache(std::function<void(CacheJson&)> mutator) {
    auto apply = [mutator = std::move(mutator)](CacheJson& reply) {
        mutator(reply);
        return true;
    };
    try {
        co_await modifySyncCache(std::move(apply), true);
    } catch (const std::exception&) {
        // dropped; the next sync writes it again
    }
}

QCoro::Task<> LocalDatabase::enqueueWrite(QString cipherId, CacheJson request) {
    co_await enqueueWrite(co_await requireSignedInAccount(), std::move(cipherId), std::move(request));
}

QCoro::Task<> LocalDatabase::enqueueWrite(QString account, QString cipherId, CacheJson request) {
    auto db = co_await database();
    const QString blob = co_await m_crypto->encryptBlob(QString::fromStdString(request.dump()));
    const QString now = m_clock->now().toIso8601();
    // A second offline edit of the same item replaces the first one's body in its row: both
    // bodies carry the revision date of the last sync, so the server would refuse the second
    // as stale once the first went through. One job, so the row is read and written whole; a
    // row the replay is sending must not be merged into, which is why the repository never
    // queues while its replay runs.
    // A named job: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto job = [account, cipherId, blob, now](SqliteConnection& c) {
        c.transaction([&] {
            c.execute(QStringLiteral("UPDATE write_queue SET payload_json = ?, created_at = ? "
                                     "WHERE cipher_id = ? AND action = 'update' AND account = ?"),
                      SqlArgs{blob, now, cipherId, account});
            if (c.changes() == 0) {
                c.execute(
                    QStringLiteral(
                        "INSERT INTO write_queue (cipher_id, action, payload_json, created_at, account) "
                        "VALUES (?, ?, ?, ?, ?)"),
                    SqlArgs{cipherId, QStringLiteral("update"), blob, now, account});
            }
        });
    };
    co_await db->run(std::move(job));
}

QCoro::Task<> LocalDatabase::enqueueEdit(QString account, QString cipherId, CacheJson startedFrom,
                                         CacheJson changed) {
    auto db = co_await database();
    const QString now = m_clock->now().toIso8601();
    // Read, merged and written in one job on the database's worker, so two edits never both
    // read the row before either writes it.
    auto job = [crypto = m_crypto, account, cipherId, startedFrom = std::move(startedFrom),
                changed = std::move(changed), now](SqliteConnection& c) {
        c.transaction([&] {
            const SqlResult rows = c.query(QStringLiteral("SELECT id, payload_json FROM write_queue WHERE "
                                                          "cipher_id = ? AND action = 'edit' AND account = ? "
                                                          "ORDER BY id ASC LIMIT 1"),
                                           SqlArgs{cipherId, account});
            std::optional<std::int64_t> rowId;
            CacheJson payload;
            if (!rows.empty()) {
                rowId = sqlInt(rows.rows[0][0]);
                try {
                    payload = CacheJson::parse(
                        crypto->decryptNow(sqlText(rows.rows[0][1]).value_or(QString())).toStdString());
                } catch (const std::exception&) {
                    payload = CacheJson(); // unreadable: this edit starts the row again
                }
            }
            if (!payload.is_object() || !payload.contains("base") || !payload["changed"].is_object()) {
                payload = CacheJson::object();
                payload["base"] = startedFrom;
                payload["changed"] = CacheJson::object();
            }
            mergeChangedFields(payload["changed"], changed);
            const QString blob = crypto->encryptUtf8Now(QByteArray::fromStdString(payload.dump()));
            if (rowId) {
                c.execute(
                    QStringLiteral("UPDATE write_queue SET payload_json = ?, created_at = ? WHERE id = ?"),
                    SqlArgs{blob, now, *rowId});
            } else {
                c.execute(
                    QStringLiteral("INSERT INTO write_queue (cipher_id, action, payload_json, created_at, "
                                   "account) VALUES (?, 'edit', ?, ?, ?)"),
                    SqlArgs{cipherId, blob, now, account});
            }
        });
    };
    co_await db->run(std::move(job));
}

QCoro::Task<> LocalDatabase::acknowledgeQueued(QString account, std::int64_t rowId, QString cipherId,
                                               QByteArray answer) {
    auto db = co_await database();
    const QString kindName = kindText(AcknowledgedKind::cipher);
    const QString now = m_clock->now().toIso8601();
    auto job = [crypto = m_crypto, answer = std::move(answer), account, kindName, cipherId, now,
                rowId](SqliteConnection& c) {
        const QString blob = crypto->encryptUtf8Now(answer);
        c.transaction([&] {
            c.execute(QStringLiteral("INSERT OR REPLACE INTO acknowledged (account, kind, record_id, body, "
                                     "acknowledged_at) VALUES (?, ?, ?, ?, ?)"),
                      SqlArgs{account, kindName, cipherId, blob, now});
            c.execute(QStringLiteral("DELETE FROM write_queue WHERE id = ?"), SqlArgs{rowId});
        });
    };
    co_await db->run(std::move(job));
}

QCoro::Task<> LocalDatabase::refuseQueued(QString account, std::int64_t rowId, QString cipherId, QString name,
                                          int status) {
    auto db = co_await database();
    const QString now = m_clock->now().toIso8601();
    auto job = [crypto = m_crypto, account, rowId, cipherId, name, status, now](SqliteConnection& c) {
        const QString sealed = crypto->encryptUtf8Now(name.toUtf8());
        c.transaction([&] {
            c.execute(
                QStringLiteral("INSERT INTO refused_writes (account, cipher_id, name, status, refused_at) "
                               "VALUES (?, ?, ?, ?, ?)"),
                SqlArgs{account, cipherId, sealed, status, now});
            c.execute(QStringLiteral("DELETE FROM write_queue WHERE id = ?"), SqlArgs{rowId});
        });
    };
    co_await db->run(std::move(job));
}

QCoro::Task<QList<StoredRefusal>> LocalDatabase::readRefusals() {
    const std::optional<QString> account = co_await signedInAccount();
    if (!account) {
        co_return QList<StoredRefusal>();
    }
    co_return co_await readRefusals(*account);
}

QCoro::Task<QList<StoredRefusal>> LocalDatabase::readRefusals(QString account) {
    auto db = co_await database();
    auto job = [crypto = m_crypto, account](SqliteConnection& c) {
        QList<StoredRefusal> refusals;
        const SqlResult rows =
            c.query(QStringLiteral("SELECT id, cipher_id, name, status FROM refused_writes "
                                   "WHERE account = ? ORDER BY id ASC"),
                    SqlArgs{account});
        for (const auto& row : rows.rows) {
            const auto id = sqlInt(row[0]);
            std::optional<StoredRefusal> refusal;
            try {
                const auto cipher = sqlText(row[1]);
                const auto name = sqlText(row[2]);
                const auto status = sqlInt(row[3]);
                if (id && cipher && name && status) {
                    refusal =
                        StoredRefusal{*id, *cipher, crypto->decryptNow(*name), static_cast<int>(*status)};
                }
            } catch (const std::exception&) {
                refusal.reset();
            }
            if (refusal) {
                refusals.append(std::move(*refusal));
            } else if (id) {
                c.execute(QStringLiteral("DELETE FROM refused_writes WHERE id = ?"), SqlArgs{*id});
            }
        }
        return refusals;
    };
    co_return co_await db->run(std::move(job));
}

QCoro::Task<> LocalDatabase::forgetRefusals(QList<std::int64_t> ids) {
    if (ids.isEmpty()) {
        co_return;
    }
    auto db = co_await database();
    auto job = [ids](SqliteConnection& c) {
        c.transaction([&] {
            for (const std::int64_t id : ids) {
                c.execute(QStringLiteral("DELETE FROM refused_writes WHERE id = ?"), SqlArgs{id});
            }
        });
    };
    co_await db->run(std::move(job));
}

QCoro::Task<QList<WriteQueueEntry>> LocalDatabase::readWriteQueue() {
    const std::optional<QString> account = co_await signedInAccount();
    if (!account) {
        co_return QList<WriteQueueEntry>();
    }
    co_return co_await readWriteQueue(*account);
}

QCoro::Task<QList<WriteQueueEntry>> LocalDatabase::readWriteQueue(QString account) {
    auto db = co_await database();
    // Replay in the order of queuing, which the row id records; the local-time text can go
    // backwards when the clock is changed.
    const SqlArgs args{account};
    const SqlResult rows =
        co_await db->query(QStringLiteral("SELECT id, cipher_id, action, payload_json FROM "
                                          "write_queue WHERE account = ? ORDER BY id ASC"),
                           args);
    QList<WriteQueueEntry> entries;
    for (const auto& row : rows.rows) {
        const auto id = sqlInt(row[0]);
        std::optional<WriteQueueEntry> entry;
        try {
            const auto cipher = sqlText(row[1]);
            const auto action = sqlText(row[2]);
            const auto blob = sqlText(row[3]);
            if (id && cipher && action && blob) {
                const QString plain = co_await m_crypto->decryptBlob(*blob);
                CacheJson payload = parseObject(plain);
                entry = WriteQueueEntry{*id, *cipher, *action, std::move(payload)};
            }
        } catch (const std::exception&) {
            entry.reset();
        }
        if (entry) {
            entries.push_back(std::move(*entry));
        } else if (id) {
            co_await deleteWriteQueueEntry(*id);
        }
    }
    co_return entries;
}

QCoro::Task<> LocalDatabase::deleteWriteQueueEntry(std::int64_t id) {
    auto db = co_await database();
    const SqlArgs args{id};
    co_await db->execute(QStringLiteral("DELETE FROM write_queue WHERE id = ?"), args);
}

QCoro::Task<int> LocalDatabase::pendingWriteCount() {
    const std::optional<QString> account = co_await signedInAccount();
    if (!account) {
        co_return 0;
    }
    co_return co_await pendingWriteCount(*account);
}

QCoro::Task<int> LocalDatabase::pendingWriteCount(QString account) {
    auto db = co_await database();
    const SqlArgs args{account};
    const SqlResult r =
        co_await db->query(QStringLiteral("SELECT COUNT(*) as c FROM write_queue WHERE account = ?"), args);
    co_return r.empty() ? 0 : static_cast<int>(sqlInt(r.rows[0][0]).value_or(0));
}

QCoro::Task<> LocalDatabase::storeAcknowledged(QString account, AcknowledgedKind kind, QString id,
                                               QByteArray json, bool supersedesQueued) {
    auto db = co_await database();
    const QString kindName = kindText(kind);
    const QString now = m_clock->now().toIso8601();
    // Sealed on the database's worker, off the UI thread: one record, small.
    auto job = [crypto = m_crypto, json = std::move(json), account, kindName, id, now,
                supersedesQueued](SqliteConnection& c) {
        const QString blob = crypto->encryptUtf8Now(json);
        c.transaction([&] {
            c.execute(QStringLiteral("INSERT OR REPLACE INTO acknowledged (account, kind, record_id, body, "
                                     "acknowledged_at) VALUES (?, ?, ?, ?, ?)"),
                      SqlArgs{account, kindName, id, blob, now});
            if (supersedesQueued) {
                c.execute(QStringLiteral("DELETE FROM write_queue WHERE account = ? AND cipher_id = ? AND "
                                         "action IN ('update', 'edit')"),
                          SqlArgs{account, id});
            }
        });
    };
    co_await db->run(std::move(job));
}

QCoro::Task<AcknowledgedCopies> LocalDatabase::readAcknowledged() {
    const std::optional<QString> account = co_await signedInAccount();
    if (!account) {
        co_return AcknowledgedCopies();
    }
    auto db = co_await database();
    const std::shared_ptr<const DbCrypto> crypto = m_crypto;
    const QString owner = *account;
    auto job = [crypto, owner](SqliteConnection& c) {
        AcknowledgedCopies copies;
        const SqlResult rows = c.query(
            QStringLiteral("SELECT id, kind, body FROM acknowledged WHERE account = ? ORDER BY id ASC"),
            SqlArgs{owner});
        for (const auto& row : rows.rows) {
            const auto id = sqlInt(row[0]);
            const auto kind = sqlText(row[1]);
            const auto blob = sqlText(row[2]);
            std::optional<QByteArray> plain;
            try {
                if (kind && blob) {
                    plain = crypto->decryptNow(*blob).toUtf8();
                }
            } catch (const std::exception&) {
                plain.reset();
            }
            if (!plain) {
                if (id) {
                    c.execute(QStringLiteral("DELETE FROM acknowledged WHERE id = ?"), SqlArgs{*id});
                }
                continue;
            }
            (*kind == QLatin1String("cipher") ? copies.ciphers : copies.folders).push_back(std::move(*plain));
        }
        return copies;
    };
    co_return co_await db->run(std::move(job));
}

QCoro::Task<std::int64_t> LocalDatabase::acknowledgedMark() {
    auto db = co_await database();
    const SqlResult r = co_await db->query(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM acknowledged"));
    co_return r.empty() ? 0 : sqlInt(r.rows[0][0]).value_or(0);
}

const Provider<LocalDatabase> LocalDatabaseProvider{
    "LocalDatabaseProvider", [](ProviderContainer& c) {
        return std::make_shared<LocalDatabase>(c.read(DbCryptoProvider), c.read(clockProvider), QString(),
                                               c.read(SecureStorageProvider), c.read(SecureStorageProvider));
    }};

} // namespace kelvory
