// `EmergencyAccess` and its reader (a record without an id, text or integer, is refused),
// `parseDateOrNow`/`parseDateOrNull`/`parseIntOrNull`, `daysLeft`; `EmergencyAccessService`
// (`EmergencyAccessServiceProvider`); `checkedGranteeKey` (rsaEncryption only, at least 2048 bits,
// exponent 65537, nothing after the key; the SHA-256 fingerprint) and `buildKeyEnvelope` (the
// user's encryption and MAC keys under RSA-OAEP SHA-1, `RsaPublicKey` in `platform/crypto/rsa.h`);
// `EmergencyAccessListNotifier` (`EmergencyAccessListProvider`): every change reloads the list, a
// confirmation wraps only to the key whose fingerprint the user confirmed.
#pragma once

#include "platform/date_time.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace kelvory {

// What a trusted contact may do once access is granted.
enum class EmergencyAccessType { view, takeover };
// "View" or "Takeover", as the invitation sends it.
QString emergencyAccessTypeWireText(EmergencyAccessType type);
// "EmergencyAccessType." and the name.
QString emergencyAccessTypeText(EmergencyAccessType type);

enum class EmergencyAccessStatus { invited, accepted, confirmed, recoveryInitiated, recoveryApproved };
QString emergencyAccessStatusText(EmergencyAccessStatus status);

// One grant of the user (the grantor) to a trusted contact, as the server keeps it.
struct EmergencyAccess {
    QString id;
    QString granteeName;
    QString granteeEmail;
    EmergencyAccessType type = EmergencyAccessType::view;
    int waitTimeDays = 7;
    EmergencyAccessStatus status = EmergencyAccessStatus::invited;
    // Base64 of the contact's SubjectPublicKeyInfo, once the contact has accepted.
    std::optional<QString> granteePublicKey;
    std::optional<DateTime> recoveryValidAt; // UTC
    bool operator==(const EmergencyAccess&) const = default;
};

struct EmergencyInviteResult {
    QString token; // shown once, handed to the contact by the user
};

// The server's record; each key with an upper-case first letter first, then lower-case.
// Throws AppError "invalid_emergency_access" for a value of the wrong type and for a record
// without an id (text or integer, not empty): its actions would go to the list's own path.
EmergencyAccess readEmergencyAccess(const nlohmann::json& object);

// The JSON coercions the account records share. A text (or any other non-null value in text
// form) read as ISO-8601 and made UTC; now, or nothing, when it is null or does not read.
DateTime parseDateOrNow(const nlohmann::json* value, const DateTime& now);
std::optional<DateTime> parseDateOrNull(const nlohmann::json* value);
// An integer as it is, a text holding an integer; nothing for everything else (null, a
// fraction, a boolean, an integer outside int).
std::optional<int> parseIntOrNull(const nlohmann::json* value);

// Whole days from now until recoveryValidAt (the hours cut toward zero, then divided by 24
// and rounded up); nothing unless a recovery is under way with that date.
std::optional<int> daysLeft(const EmergencyAccess& grant, const DateTime& now);

} // namespace kelvory
