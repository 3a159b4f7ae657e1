#pragma once

#include "core/item_json.h"
#include "core/sync_cipher.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelvory {

// The server's full download of an account, still encrypted, as read from "/api/sync" or
// from the cached copy of the last reply. Every secret stays an EncString text.

struct SyncOrganization {
    QString id;
    OptString key; // type-4 EncString to the account's RSA key
};

struct SyncProfile {
    OptString key;        // the protected user key
    OptString privateKey; // the RSA private key under the user key
    QList<SyncOrganization> organizations;
};

struct SyncFolder {
    QString id;
    QString name; // under the user key
    QString revisionDate;
};

struct SyncCollection {
    QString id;
    QString name; // under the organisation key
    QString organizationId;
};

struct SyncResponse {
    SyncProfile profile;
    QList<SyncFolder> folders;
    QList<SyncCollection> collections;
    QList<SyncCipher> ciphers;
};

// Where one cipher object sits in the reply text it was read from.
struct TextSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// A reply read once, straight from its text (simdjson On-Demand; no tree of the reply is
// built): its records, and beside each cipher record the place of the object it was read
// from, at the same position, so a background worker can read that object again without
// the rest of the reply. Both key spellings are read, each record with its own order of
// preference; where a key appears twice the last one counts. Throws
// AppError("sync_missing_profile", "SyncResponse: missing Profile. Keys: [..]") without a
// profile (the keys in the reply's order), AppError("sync_type_error") when any value has
// the wrong kind or an integer does not fit its field, and "json_invalid", "json_too_deep"
// (beyond 64 levels) or "json_too_large" (beyond 256 MiB) for text that is no JSON for us;
// nothing partial is returned.
struct SyncReply {
    SyncResponse response;
    std::vector<TextSpan> cipherSpans;
};
SyncReply readSyncReply(std::string_view text);

// Where the reply's cipher records go when they are not kept in the reply: a large vault's
// records are turned into something smaller as they are read, so the full list never
// exists. The reply is read as readSyncReply reads it, with the same failures; a record
// handed over belongs to one spelling of the list ("Ciphers" = 0, "ciphers" = 1), and a
// list met again under the same spelling replaces the one before (restart).
class SyncCipherSink {
public:
    virtual ~SyncCipherSink() = default;
    // The list under this spelling starts again, with `count` records to come.
    virtual void restart(int spelling, std::size_t count) = 0;
    // The record at `index` (below the count of the last restart). A large list is read on
    // several threads at once: each index comes once, in no particular order, from any of them.
    virtual void add(int spelling, std::size_t index, SyncCipher&& cipher, TextSpan span) = 0;
};
// The records of the reply except its ciphers, which go to the sink; `cipherSpelling` says
// which list counts (-1: none, the vault has no items). `readable` is how many bytes from
// text.data() on may be read: with room for the parser's padding (64 bytes) behind the text,
// the text is read where it is, else from a padded copy.
struct SyncReplyHead {
    SyncResponse response; // ciphers left empty
    int cipherSpelling = -1;
};
SyncReplyHead readSyncReply(std::string_view text, SyncCipherSink& sink, std::size_t readable = 0);

// One cipher object's text: an element of the reply's list, or the answer to a create or
// update. Throws as readSyncReply. `readable` as for readSyncReply.
SyncCipher readSyncCipher(std::string_view text, std::size_t readable = 0);

// The same readers over a parsed document (its text form is read).
SyncResponse parseSyncResponse(const OrderedJson& json);
SyncCipher parseSyncCipher(const OrderedJson& json);

} // namespace kelvory
