/*
 * Turns the server's JSON for projects, secrets and machine accounts into plain structs, and
 * formats times, dates and masks as text. Each reader first demands an object, then finds its
 * fields through secretsField(), which accepts a capital or a small first letter. Encrypted fields
 * pass through Crypto::decryptString() on the way. Nothing is kept between calls: the keys and the
 * current time come in as arguments.
 */
#include "account/secrets/secrets_records.h"

#include "account/account_requests.h"
#include "account/emergency_access.h"

#include "core/crypto.h"
#include "platform/json_reader.h"

#include <algorithm>

namespace kelvory {

namespace {

constexpr JsonReader kSecretsRead("invalid_secrets_reply");

// "Id" first, then "id".
const nlohmann::json* secretsField(const nlohmann::json& o, const char* upper) {
    // The name must begin with a letter from 'A' to 'Z', as only that letter is shifted:
    // "ProjectId" gives "projectId".
    std::string lower(upper);
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    return eitherKey(o, upper, lower.c_str());
}

// An id as text: a JSON text as it stands, a number as its decimal digits.
std::optional<QString> idText(const nlohmann::json* v, std::string_view key) {
    // Absent and null both mean no id. The readers make that the empty text for a record's own id,
    // but keep it as none for a secret's project.
    if (!v || v->is_null()) {
        return std::nullopt;
    }
    if (v->is_string()) {
        return codec::utf8Text(v->get_ref<const std::string&>());
    }
    if (v->is_number()) {
        // dump() writes a number without quotes, so the number 42 and the text "42" give the same
        // id.
        return QString::fromStdString(v->dump());
    }
    kSecretsRead.fail(key, "is not a text or a number");
}

// A field that holds an EncString: the empty text for null, a type error for anything but a
// text, then the plain text or nothing.
std::optional<QString> decryptField(const nlohmann::json& o, const char* key, const Crypto& crypto) {
    return crypto.decryptString(kSecretsRead.optText(secretsField(o, key), key).value_or(QString()));
}

} // namespace

SecretsProject readSecretsProject(const nlohmann::json& object, const Crypto& crypto, const DateTime& now) {
    const nlohmann::json& o = kSecretsRead.object(object, "project");
    SecretsProject p;
    p.name = decryptField(o, "Name", crypto).value_or(QString());
    p.id = idText(secretsField(o, "Id"), "Id").value_or(QString());
    p.updatedAt = parseDateOrNow(secretsField(o, "UpdatedAt"), now);
    return p;
}

SecretItem readSecretItem(const nlohmann::json& object, const Crypto& crypto) {
    const nlohmann::json& o = kSecretsRead.object(object, "secret");
    // Every field's type is checked before anything is decrypted.
    const QString key = kSecretsRead.optText(secretsField(o, "Key"), "Key").value_or(QString());
    const QString value = kSecretsRead.optText(secretsField(o, "Value"), "Value").value_or(QString());
    const std::optional<QString> note = kSecretsRead.optText(secretsField(o, "Note"), "Note");
    SecretItem s;
    s.key = crypto.decryptString(key).value_or(QString());
    s.value = crypto.decryptString(value).value_or(QString());
    // An absent note is not decrypted at all, whereas an absent key or value goes in as the empty
    // text.
    if (note) {
        s.note = crypto.decryptString(*note);
    }
    s.id = idText(secretsField(o, "Id"), "Id").value_or(QString());
    s.projectId = idText(secretsField(o, "ProjectId"), "ProjectId");
    return s;
}

MachineAccount readMachineAccount(const nlohmann::json& object) {
    const nlohmann::json& o = kSecretsRead.object(object, "machine account");
    MachineAccount a;
    const nlohmann::json* ids = secretsField(o, "ProjectIds");
    if (ids && ids->is_array()) {
        for (const nlohmann::json& e : *ids) {
            // An element that is not a text is kept as its JSON text, so ["a", 7] gives "a" and
            // "7".
            a.projectIds << (e.is_string() ? codec::utf8Text(e.get_ref<const std::string&>())
                                           : QString::fromStdString(e.dump()));
        }
    }
    a.id = idText(secretsField(o, "Id"), "Id").value_or(QString());
    a.name = kSecretsRead.optText(secretsField(o, "Name"), "Name").value_or(QString());
    a.tokenPrefix = kSecretsRead.optText(secretsField(o, "TokenPrefix"), "TokenPrefix").value_or(QString());
    a.disabled = kSecretsRead.optBool(secretsField(o, "Disabled"), "Disabled").value_or(false);
    a.expiresAt = parseDateOrNull(secretsField(o, "ExpiresAt"));
    a.lastAccessedAt = parseDateOrNull(secretsField(o, "LastAccessedAt"));
    return a;
}

QString formatSecretsTime(const DateTime& time) {
    const DateTime::Fields f = time.toLocal().fields();
    QString text = QStringLiteral("%1 %2:%3:%4.%5")
                       .arg(formatSecretsDate(time))
                       .arg(f.hour, 2, 10, QLatin1Char('0'))
                       .arg(f.minute, 2, 10, QLatin1Char('0'))
                       .arg(f.second, 2, 10, QLatin1Char('0'))
                       .arg(f.millisecond, 3, 10, QLatin1Char('0'));
    // Holds only what lies beyond the millisecond, hence three padded digits: 9 ms and 50 µs end
    // in ".009050", 9 ms alone in ".009".
    if (f.microsecond != 0) {
        text += QStringLiteral("%1").arg(f.microsecond, 3, 10, QLatin1Char('0'));
    }
    return text;
}

QString formatSecretsDate(const DateTime& time) {
    // Converted before the fields are taken, since the local day can differ from the UTC day:
    // 23:30 UTC on 2025-03-01 is 2025-03-02 at UTC+1.
    const DateTime::Fields f = time.toLocal().fields();
    return QStringLiteral("%1-%2-%3")
        .arg(f.year, 4, 10, QLatin1Char('0'))
        .arg(f.month, 2, 10, QLatin1Char('0'))
        .arg(f.day, 2, 10, QLatin1Char('0'));
}

// For 2025, 3, 1 at UTC+1 this is 23:59:59.999 local time, which is 22:59:59.999 UTC on the same
// day.
DateTime endOfLocalDay(int year, int month, int day) {
    return DateTime::localFromFields(year, month, day, 23, 59, 59, 999);
}

QString secretValueMask(const QString& value) {
    // A value of 3 units shows 6 dots, one of 10 shows 10 and one of 50 shows 32. An empty value
    // also shows 6, so the mask does not reveal that it is empty.
    const qsizetype n = std::clamp<qsizetype>(value.size(), 6, 32);
    return QString(n, QChar(0x2022));
}

} // namespace kelvory
