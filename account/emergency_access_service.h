#pragma once

#include "account/emergency_access.h"

#include "core/secure_storage_views.h"
#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <variant>

namespace kelvory {

class ApiClientHolder;
class Crypto;

// The grantor's side of emergency access on the server; every request carries the bearer
// token. Ids go into the paths percent-encoded.
class EmergencyAccessService {
public:
    EmergencyAccessService(std::shared_ptr<ApiClientHolder> api,
                           std::shared_ptr<const SessionSecrets> storage);

    QCoro::Task<QList<EmergencyAccess>> fetchEmergencyGrants() const;
    QCoro::Task<EmergencyInviteResult> inviteEmergencyContact(EmergencyAccessType type, QString email,
                                                              QString name, int waitDays) const;
    QCoro::Task<> deleteEmergencyGrant(QString id) const;
    QCoro::Task<EmergencyAccess> rejectEmergencyRecovery(QString id) const;
    QCoro::Task<EmergencyAccess> approveEmergencyRecovery(QString id) const;
    QCoro::Task<EmergencyAccess> confirmEmergencyGrantee(QString id, QString keyEnvelope) const;

private:
    QCoro::Task<EmergencyAccess> postForGrant(QString path, std::optional<nlohmann::json> body) const;

    std::shared_ptr<ApiClientHolder> m_api;
    std::shared_ptr<const SessionSecrets> m_storage;
};

extern const Provider<EmergencyAccessService> EmergencyAccessServiceProvider;

// The contact's key as this device will use it: an RSA key (rsaEncryption) of at least 2048
// bits with the public exponent 65537. Throws AppError "grantee_key_unsafe" otherwise (and
// for bytes that are no key at all).
struct GranteeKey {
    QByteArray spkiDer;
    // SHA-256 of the DER bytes, upper-case hexadecimal pairs joined by ":"; what the user
    // compares with the contact before the vault key is wrapped.
    QString fingerprint;
};
GranteeKey checkedGranteeKey(const QString& base64PublicKey);

// The user's encryption and MAC keys (64 bytes) under the contact's key, RSA-OAEP with
// SHA-1, in standard base64. Throws "vault_not_unlocked" without the user keys and
// "grantee_key_unsafe" for a key checkedGranteeKey refuses.
QString buildKeyEnvelope(const Crypto& crypto, const QByteArray& spkiDer);

struct EmergencyGrantsLoading {
    bool operator==(const EmergencyGrantsLoading&) const = default;
};
struct EmergencyGrantsData {
    QList<EmergencyAccess> grants;
    bool operator==(const EmergencyGrantsData&) const = default;
};
struct EmergencyGrantsError {
    Failure failure;
    bool operator==(const EmergencyGrantsError&) const = default;
};
using EmergencyGrantsState = std::variant<EmergencyGrantsLoading, EmergencyGrantsData, EmergencyGrantsError>;

// The list of grants; every change reloads the whole list, a failed change does not.
class EmergencyAccessListNotifier : public QObject {
    Q_OBJECT
public:
    EmergencyAccessListNotifier(std::shared_ptr<EmergencyAccessService> service,
                                std::shared_ptr<Crypto> crypto);

    const EmergencyGrantsState& state() const { return m_state; }

    // Never throws: the outcome becomes the state.
    QCoro::Task<> reloadGrants();
    QCoro::Task<EmergencyInviteResult> invite(EmergencyAccessType type, QString email, QString name,
                                              int waitDays);
    QCoro::Task<> deleteGrant(QString id);
    QCoro::Task<> rejectRecovery(QString id);
    QCoro::Task<> approveRecovery(QString id);
    // Wraps the user key to the grant's contact key, but only to the key whose fingerprint
    // the user confirmed ("grantee_key_not_confirmed" otherwise). Fails with
    // "grantee_key_missing" before the contact has a key and "grantee_vault_locked" while the
    // vault is locked; nothing is sent then.
    QCoro::Task<> confirmGrantee(EmergencyAccess grant, QString confirmedFingerprint);
    // The contact's key as confirmGrantee would wrap to it, for the user to compare its
    // fingerprint first; throws what confirmGrantee throws before it sends anything.
    GranteeKey granteeKeyToConfirm(const EmergencyAccess& grant) const;

signals:
    void changed();

private:
    void setState(EmergencyGrantsState state);

    std::shared_ptr<EmergencyAccessService> m_service;
    std::shared_ptr<Crypto> m_crypto;
    EmergencyGrantsState m_state = EmergencyGrantsLoading{};
};

extern const Provider<EmergencyAccessListNotifier> EmergencyAccessListProvider;

} // namespace kelvory
