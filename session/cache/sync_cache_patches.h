#pragma once

#include "session/cache/local_database.h"

#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace kelvory {

// Edits of the cached reply after item, folder and collection calls.
// Sets the deleted date ("DeletedDate" when the cipher has that key, else "deletedDate") of
// the ciphers with these ids; nothing (null) for a restore. Failures are logged as
// "[VaultRepo] _patchSyncCacheCiphers failed: ..." and keep the cache as it was.
QCoro::Task<> patchSyncCacheCiphers(LocalDatabase& db, QSet<QString> ids, std::optional<QString> deletedDate);
// Removes those ciphers; failures logged as "[VaultRepo] _removeFromSyncCache failed: ...".
QCoro::Task<> removeFromSyncCache(LocalDatabase& db, QSet<QString> ids);
// Mutators for patchSyncCache (a failure there drops the cache).
std::function<void(CacheJson&)> removeCachedFolder(QString id);
std::function<void(CacheJson&)> clearCachedCipherFolder(QString id);
std::function<void(CacheJson&)> removeCachedCollection(QString id);
std::function<void(CacheJson&)> dropCachedCipherCollection(QString id);

} // namespace kelvory
