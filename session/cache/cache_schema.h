#pragma once

#include "platform/sqlite_database.h"

#include <QString>

#include <functional>
#include <optional>

namespace kelvory {

// The schema steps, exposed for tests that check the statements. An upgrade from version 2
// files each queued row under the account its body names ("encryptedFor", the subject of the
// token it was made with: ownerOf gives its label, "" for a body that names none, and throws
// for a row that does not read, which is deleted as the queue read always did); such a row
// was written by that account and by no other. A cached reply from before stays unowned:
// nobody reads it, and the next sync replaces it. An upgrade from version 3 adds the table of
// acknowledged copies and files the rows whose label names no server under the server
// configured at the upgrade (its address); with none configured they keep their label, which
// no account's label matches any more, so nothing of them is shown or sent anywhere. An
// upgrade from version 4 adds the table of refused offline edits (refused_writes). An upgrade from
// version 5 adds the tables that tell one server's addresses and the signed-in session's label
// (see LocalDatabase::accountFor), each address a label names its own server's anchor.
void createCacheSchema(SqliteConnection& c);
void upgradeCacheSchema(SqliteConnection& c, int oldVersion,
                        const std::function<QString(const QString& payloadBlob)>& ownerOf,
                        const std::optional<QString>& serverAtUpgrade = std::nullopt);

} // namespace kelvory
