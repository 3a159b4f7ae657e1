#pragma once

#include "core/item_json.h"
#include "session/sync/sync_response.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <functional>
#include <string>

namespace kelvory::fuzz {

// Builds server JSON in the reply's own shape from fuzz input: the keys the readers know in
// either spelling (and now and then one they do not), values of the kind each key expects
// and now and then of another kind. Secret texts come from `secret`, so a harness decides
// whether they are real EncStrings under a key, foreign ones or noise.
class SyncSkeleton {
public:
    using SecretMaker = std::function<std::string(FuzzedDataProvider&, bool bytes)>;

    SyncSkeleton(FuzzedDataProvider& input, SecretMaker secret) : m_in(input), m_secret(std::move(secret)) {}

    OrderedJson reply();
    // One cipher; before its fields, the harness may pick the key of the cipher through
    // onKeys(organizationId, itemKey), which the returned object then carries.
    OrderedJson cipher(const std::function<void(OrderedJson&)>& onKeys = {});

    // Any small JSON value, nested at most `depth` deep.
    OrderedJson anyValue(int depth);

    enum class Kind {
        Text,
        Secret,
        SecretBytes,
        Integer,
        Boolean,
        Date,
        TextList,
        Login,
        Card,
        Identity,
        SshKey,
        Uris,
        Fields,
        Attachments,
        Organizations,
        Profile
    };
    struct Field {
        const char* key;
        Kind kind;
    };

private:
    OrderedJson valueOf(Kind kind);
    OrderedJson object(std::initializer_list<Field> fields);
    OrderedJson list(Kind element, std::initializer_list<Field> fields);
    std::string key(const char* camel);
    std::string text();

    FuzzedDataProvider& m_in;
    SecretMaker m_secret;
};

// What the sync reader took from a reply, as one comparable text.
std::string syncSummary(const SyncResponse& r);

} // namespace kelvory::fuzz
