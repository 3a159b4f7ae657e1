// The sync reply reader on raw reply text: a reply is read whole or refused with one of its
// failure codes, and never partly. A reply it reads, it reads as the app's JSON library
// reads the same text, and each cipher's text reads alone to the record beside it.
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sync_skeleton.h"
#include "platform/app_error.h"
#include "session/sync/sync_response.h"

#include <cstring>

using namespace kelvory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SyncReply reply;
    try {
        reply = readSyncReply(text);
    } catch (const AppError& e) {
        fuzz::check(e.code() == QStringLiteral("sync_missing_profile") ||
                        e.code() == QStringLiteral("sync_type_error") ||
                        e.code() == QStringLiteral("json_invalid") ||
                        e.code() == QStringLiteral("json_too_deep"),
                    "unexpected sync error code", e.code());
        // Text the app's JSON library reads is JSON to the reader too, except that library's
        // lexer ends the text at a NUL byte where the reader refuses what follows it.
        const bool hasNul = std::memchr(data, 0, size) != nullptr;
        fuzz::check(e.code() != QStringLiteral("json_invalid") || hasNul || !fuzz::parseJson(data, size),
                    "the reader refuses JSON", fuzz::text(data, size));
        return 0;
    }
    fuzz::check(reply.cipherSpans.size() == static_cast<std::size_t>(reply.response.ciphers.size()),
                "a cipher record without its text");
    for (std::size_t i = 0; i < reply.cipherSpans.size(); ++i) {
        const TextSpan span = reply.cipherSpans[i];
        const SyncCipher alone = readSyncCipher(text.substr(span.offset, span.length));
        fuzz::check(alone.id == reply.response.ciphers[static_cast<qsizetype>(i)].id &&
                        alone.name == reply.response.ciphers[static_cast<qsizetype>(i)].name,
                    "a cipher's text reads otherwise alone");
    }
    if (const auto json = fuzz::parseJson(data, size)) {
        fuzz::check(fuzz::syncSummary(reply.response) == fuzz::syncSummary(parseSyncResponse(*json)),
                    "the reply reads otherwise than its parsed document", fuzz::text(data, size));
    }
    return 0;
}
