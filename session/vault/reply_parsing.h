#pragma once

#include "core/item_json.h"
#include "core/sync_cipher.h"
#include "session/sync/sync_response.h"
#include "session/vault/vault_caches.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <variant>
#include <vector>

namespace kelvory {

// The vault repository's replies read into records, on a worker when they are large; the
// records are plain data, and a failure is rethrown as the reader threw it.

// Replies above this size are parsed on a worker.
inline constexpr qsizetype kBackgroundParseBytes = 256 * 1024;

// A sync reply read into its records, the ciphers in their compact form: each one's id,
// revision and the place of its object in the reply's text, which is kept once (for the
// cache and for the workers that read a cipher again).
struct ParsedReply {
    SyncResponse response; // without its ciphers
    std::vector<StoredCipher> ciphers;
    QByteArray text;
};

// Parsing a large vault's reply takes long enough to stall the UI, so it runs on a worker;
// its result is plain data. A failure is rethrown as it was. The cached copy arrives as text
// and is turned back into UTF-8 there too.
using ReplySource = std::variant<QByteArray, QString>;

QCoro::Task<ParsedReply> parseReply(ReplySource source);

// A change's answer as a document (the folder and collection replies).
QCoro::Task<OrderedJson> decodeOrderedJson(QByteArray body);

// The value under the first key of an answer's object, else under the second (present, even
// as null); nullptr when neither is there.
const OrderedJson* eitherKey(const OrderedJson& obj, const char* first, const char* second);

} // namespace kelvory
