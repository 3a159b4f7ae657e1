#pragma once

#include "exchange/cloud/cloud_backup.h"
#include "exchange/cloud/cloud_token_store.h"

#include "platform/clock.h"
#include "platform/http_client.h"

#include <memory>

namespace kelvory {

// MEGA through its JSON command API: the sign-in with e-mail and password (the password key and
// user hash derived on the device; the password is never stored or sent), and end-to-end
// encrypted backups in the folder "Kelvory Backups" at the top of the drive. MEGA sees only
// ciphertext. Failures: "cloud_not_authenticated", "mega_login_failed" (detail MEGA's error
// value), "mega_reply_invalid", "mega_root_not_found", the key failures of mega_crypto.h and
// the HTTP client's errors.
class MegaClient final : public CloudBackupProvider {
public:
    MegaClient(std::shared_ptr<CloudTokenStore> tokens, std::shared_ptr<Clock> clock,
               std::shared_ptr<const CloudServiceSettings> settings, qint64 firstSequenceNumber);

    CloudProviderType kind() const override { return CloudProviderType::mega; }
    // MEGA connects through its own sign-in dialog, which calls megaLogin.
    QCoro::Task<> connect() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<bool> isConnected() override;
    QCoro::Task<QString> upload(QByteArray content) override;
    QCoro::Task<std::vector<CloudBackupEntry>> listBackups() override;
    QCoro::Task<QByteArray> download(QString id) override;

    // Signs in and stores the login record; the e-mail is trimmed, the password taken as typed.
    QCoro::Task<> megaLogin(QString email, QString password);
    // One command list to "/cs" with the next sequence number; the decoded reply.
    QCoro::Task<nlohmann::json> megaCommand(nlohmann::ordered_json commands, std::optional<QString> sid);
    // The handle of the backups folder, created at the top of the drive when it is missing.
    QCoro::Task<QString> megaBackupFolder();

    qint64 nextSequenceNumber() const { return m_sequence; }

private:
    // The master key lives only as long as one operation and is wiped with it.
    struct SessionKeys {
        QByteArray masterKey;
        QString sid;
        SessionKeys() = default;
        SessionKeys(SessionKeys&&) = default;
        SessionKeys& operator=(SessionKeys&&) = default;
        ~SessionKeys();
    };
    QCoro::Task<SessionKeys> megaSessionKeys();
    QCoro::Task<nlohmann::json> nodes(const QString& sid);
    QCoro::Task<QString> backupFolder(const SessionKeys& keys);
    HttpClient& http();

    std::shared_ptr<CloudTokenStore> m_tokens;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<const CloudServiceSettings> m_settings;
    qint64 m_sequence;
    std::unique_ptr<HttpClient> m_http;
};

inline const QString kMegaBackupFolder = QStringLiteral("Kelvory Backups");

// A start value for the command sequence, drawn once per app run (0 <= n < 2^31 - 1).
qint64 drawMegaSequenceStart();

} // namespace kelvory
