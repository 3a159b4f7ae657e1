/*
 * Sends folder and collection changes to the server, then carries the accepted ones into the local
 * copies. The methods share one order: take the change turn, get a token, send, and only then
 * touch the caches in memory and the stored data. A request that throws therefore leaves the local
 * copies as they were, and the exception reaches the caller, as nothing is queued here. Creating
 * and renaming keep an encrypted folder record for the account; deleting patches the cached sync
 * reply instead.
 */
#include "session/vault/vault_folder_changes.h"

#include "platform/app_error.h"
#include "session/cache/local_database.h"
#include "session/cache/sync_cache_patches.h"
#include "session/vault/reply_parsing.h"
#include "session/vault/vault_repo.h"
#include "session/vault/vault_requests.h"

namespace kelvory {

namespace {

// A folder as the server keeps it, in the form of the sync reply's folders: the name as it
// was sent (under the user key), and the revision the server named, if any.
QByteArray folderCopy(const QString& id, const OrderedJson& encryptedName, const OrderedJson* revision) {
    OrderedJson folder = OrderedJson::object();
    folder["id"] = id.toStdString();
    folder["name"] = encryptedName;
    // A null pointer and a value that is not a string both become JSON null, so the key is present
    // either way.
    folder["revisionDate"] = revision && revision->is_string() ? *revision : OrderedJson(nullptr);
    return QByteArray::fromStdString(folder.dump());
}

} // namespace

QCoro::Task<VaultFolder> VaultFolderChanges::createFolder(QString name) {
    const auto turn = co_await m_repo.requireChangeTurn();
    // Remembered before the waits below, so that a lock or sign-out during them shows as a changed
    // number.
    const quint64 generation = m_repo.m_generation;
    const QString token = co_await m_repo.requireToken();
    // Looked up before sending, so the copy is filed under the account whose token made the
    // request, even if that account signs out meanwhile.
    const QString account = co_await m_repo.m_database->accountFor(token);
    OrderedJson body = OrderedJson::object();
    body["name"] = m_repo.m_crypto->encryptString(name).toStdString();
    HttpRequest r = vaultRequest(QStringLiteral("POST"), QStringLiteral("/api/folders"), token);
    setJsonBody(r, body);
    const HttpResponse answer = co_await m_repo.send(std::move(r));
    if (answer.body.isEmpty()) {
        throw AppError(QStringLiteral("bad_response"),
                       QStringLiteral("the created folder came back without a body"));
    }
    const OrderedJson json = co_await decodeOrderedJson(answer.body);
    // An answer that is not an object gives a null id and fails the next check, so the revision
    // lookup further down only meets an object.
    const OrderedJson* id = json.is_object() ? eitherKey(json, "Id", "id") : nullptr;
    if (!id || !id->is_string()) {
        throw AppError(QStringLiteral("bad_response"), QStringLiteral("the created folder has no id"));
    }
    const OrderedJson* revision = eitherKey(json, "RevisionDate", "revisionDate");
    VaultFolder folder{QString::fromStdString(id->get<std::string>()), name};
    // Reuses the ciphertext that was sent; the plain name goes only into the returned folder and
    // the memory cache.
    const QByteArray kept = folderCopy(folder.id, body["name"], revision);
    co_await m_repo.keepAcknowledged(account, AcknowledgedKind::folder, folder.id, kept);
    // The stored copy above is encrypted and belongs to the account, so it is kept regardless; the
    // plain name must not enter memory again after a lock.
    if (m_repo.m_generation == generation) {
        m_repo.m_caches.folders.insert(folder.id,
                                       {folder, revision && revision->is_string()
                                                    ? QString::fromStdString(revision->get<std::string>())
                                                    : QString()});
    }
    co_return folder;
}

QCoro::Task<> VaultFolderChanges::renameFolder(QString id, QString name) {
    const auto turn = co_await m_repo.requireChangeTurn();
    const QString token = co_await m_repo.requireToken();
    const QString account = co_await m_repo.m_database->accountFor(token);
    OrderedJson body = OrderedJson::object();
    body["name"] = m_repo.m_crypto->encryptString(name).toStdString();
    HttpRequest r =
        vaultRequest(QStringLiteral("PUT"), QStringLiteral("/api/folders/") + pathSegment(id), token);
    setJsonBody(r, body);
    const HttpResponse answer = co_await m_repo.send(std::move(r));
    // The revision the answer names (the answer is not needed otherwise, and may be empty),
    // else the one known.
    OrderedJson revision = m_repo.m_caches.folders.value(id).revisionDate.toStdString();
    // The server has already renamed the folder, so an answer that cannot be decoded must not make
    // the rename look failed; the revision set above then stands.
    try {
        if (!answer.body.isEmpty()) {
            const OrderedJson json = co_await decodeOrderedJson(answer.body);
            const OrderedJson* named =
                json.is_object() ? eitherKey(json, "RevisionDate", "revisionDate") : nullptr;
            if (named && named->is_string()) {
                revision = *named;
            }
        }
    } catch (const std::exception&) {
        // renamed on the server; the answer says nothing more
    }
    const QByteArray kept = folderCopy(id, body["name"], &revision);
    co_await m_repo.keepAcknowledged(account, AcknowledgedKind::folder, id, kept);
    // Only an entry still present is changed: inserting one here could put a plain name back after
    // a lock emptied the cache.
    const auto cached = m_repo.m_caches.folders.find(id);
    if (cached != m_repo.m_caches.folders.end()) {
        cached->folder = VaultFolder{id, name};
    }
}

QCoro::Task<> VaultFolderChanges::deleteFolder(QString id) {
    const auto turn = co_await m_repo.requireChangeTurn();
    const QString token = co_await m_repo.requireToken();
    HttpRequest r =
        vaultRequest(QStringLiteral("DELETE"), QStringLiteral("/api/folders/") + pathSegment(id), token);
    co_await m_repo.send(std::move(r));
    m_repo.m_caches.folders.remove(id);
    // A reply still waiting to be written would overwrite the patches and bring the folder back,
    // so it goes to disk first.
    co_await m_repo.m_cacheWriter.flush();
    auto removeFolder = removeCachedFolder(id);
    co_await m_repo.m_database->patchSyncCache(std::move(removeFolder));
    // The items stay; only their reference to the deleted folder goes, in a second patch after the
    // folder's own record.
    auto clearFolder = clearCachedCipherFolder(id);
    co_await m_repo.m_database->patchSyncCache(std::move(clearFolder));
}

QCoro::Task<> VaultFolderChanges::deleteCollection(QString organizationId, QString id) {
    const auto turn = co_await m_repo.requireChangeTurn();
    const QString token = co_await m_repo.requireToken();
    // Both ids are filled in by one arg call: "o1" and "c7" give
    // /api/organizations/o1/collections/c7. With chained calls, a "%2" inside the first id would
    // be taken for the second placeholder.
    HttpRequest r = vaultRequest(QStringLiteral("DELETE"),
                                 QStringLiteral("/api/organizations/%1/collections/%2")
                                     .arg(pathSegment(organizationId), pathSegment(id)),
                                 token);
    co_await m_repo.send(std::move(r));
    m_repo.m_caches.collections.remove(id);
    // Same order as for a folder: write the waiting reply, remove the collection's record, then
    // its id from the items.
    co_await m_repo.m_cacheWriter.flush();
    auto removeCollection = removeCachedCollection(id);
    co_await m_repo.m_database->patchSyncCache(std::move(removeCollection));
    auto dropCollection = dropCachedCipherCollection(id);
    co_await m_repo.m_database->patchSyncCache(std::move(dropCollection));
}

} // namespace kelvory
