/*
 * Builds sync replies as JSON out of fuzzer bytes, and boils a reply that was read down to text
 * for comparison. The field tables give each record's keys and value kinds; object() walks a table
 * and valueOf() makes each value, going back into object() or list() for nested records. Every
 * choice is drawn from the one shared input, so adding, removing or reordering draws changes what
 * a saved input builds.
 */
#include "fuzz/support/sync_skeleton.h"

#include <QString>

#include <cstdint>
#include <limits>

namespace kelvory::fuzz {

using Kind = SyncSkeleton::Kind;
using Field = SyncSkeleton::Field;

namespace {

// Each table's entries live as long as the table, so passing one by value copies only a handle.
// The order of the entries is the order in which they draw input.
const std::initializer_list<Field> kLoginFields = {{"username", Kind::Secret},
                                                   {"password", Kind::Secret},
                                                   {"totp", Kind::Secret},
                                                   {"uris", Kind::Uris},
                                                   {"passwordExpiresAt", Kind::Date}};
const std::initializer_list<Field> kCardFields = {
    {"cardholderName", Kind::Secret}, {"brand", Kind::Secret},   {"number", Kind::Secret},
    {"expMonth", Kind::Secret},       {"expYear", Kind::Secret}, {"code", Kind::Secret}};
const std::initializer_list<Field> kIdentityFields = {
    {"title", Kind::Secret},      {"firstName", Kind::Secret},      {"middleName", Kind::Secret},
    {"lastName", Kind::Secret},   {"address1", Kind::Secret},       {"address2", Kind::Secret},
    {"address3", Kind::Secret},   {"city", Kind::Secret},           {"state", Kind::Secret},
    {"postalCode", Kind::Secret}, {"country", Kind::Secret},        {"company", Kind::Secret},
    {"email", Kind::Secret},      {"phone", Kind::Secret},          {"ssn", Kind::Secret},
    {"username", Kind::Secret},   {"passportNumber", Kind::Secret}, {"licenseNumber", Kind::Secret}};
const std::initializer_list<Field> kSshKeyFields = {
    {"privateKey", Kind::Secret}, {"publicKey", Kind::Secret}, {"keyFingerprint", Kind::Secret}};
const std::initializer_list<Field> kUriFields = {{"uri", Kind::Secret}, {"match", Kind::Integer}};
const std::initializer_list<Field> kCustomFields = {
    {"name", Kind::Secret}, {"value", Kind::Secret}, {"type", Kind::Integer}, {"linkedId", Kind::Integer}};
const std::initializer_list<Field> kAttachmentFields = {{"id", Kind::Text},      {"fileName", Kind::Secret},
                                                        {"size", Kind::Integer}, {"sizeName", Kind::Text},
                                                        {"url", Kind::Text},     {"key", Kind::SecretBytes}};
// The key here is plain text, so unlike the profile's key it does not come from m_secret.
const std::initializer_list<Field> kOrganizationFields = {{"id", Kind::Text}, {"key", Kind::Text}};
const std::initializer_list<Field> kProfileFields = {
    {"key", Kind::Secret}, {"privateKey", Kind::Secret}, {"organizations", Kind::Organizations}};
const std::initializer_list<Field> kCipherFields = {
    {"id", Kind::Text},          {"type", Kind::Integer},           {"name", Kind::Secret},
    {"notes", Kind::Secret},     {"folderId", Kind::Text},          {"favorite", Kind::Boolean},
    {"reprompt", Kind::Integer}, {"revisionDate", Kind::Date},      {"deletedDate", Kind::Date},
    {"tags", Kind::TextList},    {"collectionIds", Kind::TextList}, {"login", Kind::Login},
    {"card", Kind::Card},        {"identity", Kind::Identity},      {"sshKey", Kind::SshKey},
    {"fields", Kind::Fields},    {"attachments", Kind::Attachments}};
const std::initializer_list<Field> kFolderFields = {
    {"id", Kind::Text}, {"name", Kind::Secret}, {"revisionDate", Kind::Date}};
const std::initializer_list<Field> kCollectionFields = {
    {"id", Kind::Text}, {"name", Kind::Secret}, {"organizationId", Kind::Text}};

// Servers send valid UTF-8; invalid bytes become U+FFFD as a JSON writer would refuse them.
std::string utf8(const std::string& raw) {
    // The size is passed along, so NUL bytes stay in the text. A lone 0xFF comes out as EF BF BD,
    // so the result can be longer than the input.
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toStdString();
}

} // namespace

// Of the eight draws, 0 and 1 capitalise the first letter, 2 gives a random key and the other five
// keep the spelling. Used-up input draws 0, so "ciphers" then becomes "Ciphers".
std::string SyncSkeleton::key(const char* camel) {
    std::string k(camel);
    switch (m_in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        if (k == "ssn") {
            return "SSN";
        }
        [[fallthrough]];
    case 1:
        // Holds only for a key that begins with a lower-case ASCII letter, as those in the tables
        // do: "login" becomes "Login".
        k[0] = static_cast<char>(k[0] - 'a' + 'A');
        return k;
    case 2:
        return utf8(m_in.ConsumeRandomLengthString(12));
    default:
        return k;
    }
}

std::string SyncSkeleton::text() {
    return utf8(m_in.ConsumeRandomLengthString(24));
}

OrderedJson SyncSkeleton::anyValue(int depth) {
    // At depth 0 the draw stops at 7, which leaves out arrays and objects and so ends the
    // recursion. A depth of 2 allows at most two containers inside each other.
    switch (m_in.ConsumeIntegralInRange(0, depth > 0 ? 9 : 7)) {
    case 0:
        return nullptr;
    case 1:
        return m_in.ConsumeBool();
    case 2:
        return m_in.ConsumeIntegral<std::int64_t>();
    case 3:
        // Numbers above the signed 64-bit maximum can come only from this case.
        return m_in.ConsumeIntegral<std::uint64_t>();
    case 4:
        return m_in.ConsumeFloatingPoint<double>();
    case 5:
        // Values at the edges of 32 bits: the largest that fits, one above it, one below the
        // smallest, and 2^32, which would turn into 0 if cut to 32 bits.
        return m_in.PickValueInArray<std::int64_t>(
            {0, -1, 1, 4, 5, 255, std::numeric_limits<std::int32_t>::max(),
             std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1,
             std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1, std::int64_t{1} << 32});
    case 6:
    case 7:
        return text();
    case 8: {
        OrderedJson a = OrderedJson::array();
        for (int n = m_in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
            a.push_back(anyValue(depth - 1));
        }
        return a;
    }
    default: {
        OrderedJson o = OrderedJson::object();
        for (int n = m_in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
            // The right side of an assignment is evaluated first, so the value draws its input
            // before the key does. A repeated key overwrites the earlier value.
            o[text()] = anyValue(depth - 1);
        }
        return o;
    }
    }
}

OrderedJson SyncSkeleton::object(std::initializer_list<Field> fields) {
    OrderedJson o = OrderedJson::object();
    for (const Field& f : fields) {
        // Used-up input would draw 0 for each remaining key and leave it out, so stopping here
        // only saves time.
        if (m_in.remaining_bytes() == 0) {
            break;
        }
        // Each key is left out, sent as null or with a value of another kind now and then.
        switch (m_in.ConsumeIntegralInRange(0, 15)) {
        // Out of 16 draws, three leave the key out, one sends null, one sends a value of any kind,
        // and the other eleven send the kind the table names.
        case 0:
        case 1:
        case 2:
            break;
        case 3:
            o[key(f.key)] = nullptr;
            break;
        case 4:
            o[key(f.key)] = anyValue(2);
            break;
        default:
            o[key(f.key)] = valueOf(f.kind);
        }
    }
    return o;
}

// Only Kind::Text changes what is built; any other element kind means records made from the
// fields, which is why callers pass Kind::Login for URIs, folders and the rest.
OrderedJson SyncSkeleton::list(Kind element, std::initializer_list<Field> fields) {
    OrderedJson a = OrderedJson::array();
    // The count is drawn before the entries, so the second condition is needed to keep used-up
    // input from filling the list with empty ones.
    for (int n = m_in.ConsumeIntegralInRange(0, 4); n > 0 && m_in.remaining_bytes() > 0; --n) {
        a.push_back(element == Kind::Text ? OrderedJson(text()) : object(fields));
    }
    return a;
}

OrderedJson SyncSkeleton::valueOf(Kind kind) {
    switch (kind) {
    case Kind::Text:
        return text();
    case Kind::Secret:
        return utf8(m_secret(m_in, false));
    case Kind::SecretBytes:
        // The flag tells the caller's generator that this is a SecretBytes field; the generator
        // decides what to do with it.
        return utf8(m_secret(m_in, true));
    case Kind::Integer:
        // Half the draws stay within -1 to 8, numbers that the full 64-bit range would hardly ever
        // give.
        return m_in.ConsumeBool() ? m_in.ConsumeIntegralInRange<std::int64_t>(-1, 8)
                                  : m_in.ConsumeIntegral<std::int64_t>();
    case Kind::Boolean:
        return m_in.ConsumeBool();
    case Kind::Date:
        // Random text seldom forms a date, so half the draws use a well-formed one, on a leap day
        // and with six fraction digits.
        return m_in.ConsumeBool() ? std::string("2024-02-29T23:59:59.123456Z") : text();
    case Kind::TextList:
        return list(Kind::Text, {});
    case Kind::Login:
        return object(kLoginFields);
    case Kind::Card:
        return object(kCardFields);
    case Kind::Identity:
        return object(kIdentityFields);
    case Kind::SshKey:
        return object(kSshKeyFields);
    case Kind::Uris:
        return list(Kind::Login, kUriFields);
    case Kind::Fields:
        return list(Kind::Login, kCustomFields);
    case Kind::Attachments:
        return list(Kind::Login, kAttachmentFields);
    case Kind::Organizations:
        return list(Kind::Login, kOrganizationFields);
    case Kind::Profile:
        return object(kProfileFields);
    }
    return nullptr;
}

// The callback runs before the record is drawn, but its keys are written last, so they replace
// drawn values of the same spelling. A drawn "Key" stays beside a callback's "key". An empty
// callback is skipped.
OrderedJson SyncSkeleton::cipher(const std::function<void(OrderedJson&)>& onKeys) {
    OrderedJson keys = OrderedJson::object();
    if (onKeys) {
        onKeys(keys);
    }
    OrderedJson o = object(kCipherFields);
    for (auto& [k, v] : keys.items()) {
        o[k] = v;
    }
    return o;
}

OrderedJson SyncSkeleton::reply() {
    OrderedJson o = OrderedJson::object();
    // Empty input draws 0 here and gets no profile; followed through to the end, it builds an
    // object holding only an empty "Ciphers" array.
    if (m_in.ConsumeIntegralInRange(0, 15) != 0) {
        // Only these two spellings are used, not key(), whose random names would lose the profile
        // in one draw of eight.
        o[m_in.ConsumeBool() ? "Profile" : "profile"] =
            m_in.ConsumeIntegralInRange(0, 15) != 0 ? valueOf(Kind::Profile) : anyValue(1);
    }
    const std::pair<const char*, std::initializer_list<Field>> lists[] = {{"folders", kFolderFields},
                                                                          {"collections", kCollectionFields}};
    for (const auto& [name, fields] : lists) {
        if (m_in.ConsumeBool()) {
            o[key(name)] = list(Kind::Login, fields);
        }
    }
    OrderedJson ciphers = OrderedJson::array();
    for (int n = m_in.ConsumeIntegralInRange(0, 6); n > 0 && m_in.remaining_bytes() > 0; --n) {
        // One entry in 16 is a value of any kind instead of a cipher record.
        ciphers.push_back(m_in.ConsumeIntegralInRange(0, 15) != 0 ? cipher() : anyValue(1));
    }
    o[key("ciphers")] = std::move(ciphers);
    return o;
}

// Two replies count as equal when these texts match, so a field takes part in the comparison only
// if it is added here. Entries keep the order of the reply, which makes a changed order a
// difference too.
std::string syncSummary(const SyncResponse& r) {
    OrderedJson out = OrderedJson::array();
    out.push_back(r.profile.key.value_or(QStringLiteral("-")).toStdString());
    out.push_back(r.profile.privateKey.value_or(QStringLiteral("-")).toStdString());
    for (const auto& o : r.profile.organizations) {
        out.push_back((o.id + QLatin1Char('/') + o.key.value_or(QStringLiteral("-"))).toStdString());
    }
    for (const auto& f : r.folders) {
        out.push_back((f.id + QLatin1Char('/') + f.name + QLatin1Char('/') + f.revisionDate).toStdString());
    }
    for (const auto& c : r.collections) {
        out.push_back((c.id + QLatin1Char('/') + c.name + QLatin1Char('/') + c.organizationId).toStdString());
    }
    for (const auto& c : r.ciphers) {
        // Nested parts are recorded by presence or count, not by content. The -1 sets an absent
        // fields list apart from an empty one, which gives 0.
        out.push_back({c.id.toStdString(), c.type, c.name.toStdString(), c.reprompt, c.favorite,
                       c.attachments.size(), c.fields ? c.fields->size() : -1, c.login.has_value(),
                       c.card.has_value(), c.identity.has_value(), c.sshKey.has_value()});
    }
    // With the replace handler, invalid UTF-8 is substituted where the default handler would
    // throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kelvory::fuzz
