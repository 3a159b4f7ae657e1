#pragma once

#include "exchange/external/connector_secrets.h"
#include "exchange/external/external_vault_connector.h"
#include "exchange/openpgp/pgp_keys.h"
#include "exchange/proton/proton_api.h"
#include "platform/clock.h"
#include "platform/provider_container.h"
#include "platform/secure_bytes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kelvory {

// The secure-store keys of the Proton Pass connector.
namespace proton_keys {
inline const QString accessToken = QStringLiteral("proton_access_token");
inline const QString refreshToken = QStringLiteral("proton_refresh_token");
inline const QString keyPassphrase = QStringLiteral("proton_key_passphrase");
inline const QString privateKey = QStringLiteral("proton_private_key");
} // namespace proton_keys

// The share keys of one share by key rotation.
using ProtonShareKeys = std::map<int, SecureBytes>;

// Reads the logins and notes of a Proton Pass account. The sign-in is SRP (the password
// never leaves it); afterwards only the tokens, the armoured account key as the service
// sent it and the key's bcrypt passphrase are stored. Every fetch unlocks the key and reads
// shares, share keys and items afresh; nothing decrypted is kept.
class ProtonPassConnector final : public ExternalVaultConnector {
public:
    ProtonPassConnector(std::shared_ptr<ConnectorSecrets> secrets, ProtonPassSettings settings,
                        std::shared_ptr<Clock> clock);

    ThirdPartyProviderType kind() const override { return ThirdPartyProviderType::protonPass; }
    QCoro::Task<bool> isConnected() override { return isProtonConnected(); }
    QCoro::Task<> connect(std::shared_ptr<ConnectorUiContext> context) override {
        return connectProtonPass(std::move(context));
    }
    QCoro::Task<> disconnect() override { return disconnectProtonPass(); }
    QCoro::Task<QList<VaultItem>> fetchItems() override { return fetchProtonItems(); }

    QCoro::Task<bool> isProtonConnected();
    QCoro::Task<> connectProtonPass(std::shared_ptr<ConnectorUiContext> context);
    QCoro::Task<> disconnectProtonPass();

    // The sign-in: "/auth/info", the SRP proof, "/auth" (whose server proof must match before
    // anything is stored), the tokens, then the key step.
    QCoro::Task<> protonSrpLogin(QString email, QString password);
    // Stores the account key and its passphrase when the service names both and a salt.
    QCoro::Task<> loadProtonKeys(QString password, QString accessToken);
    // The stored access token; ExternalStateError "Proton Pass not connected" without one.
    QCoro::Task<QString> protonAccessToken();

    QCoro::Task<QList<VaultItem>> fetchProtonItems();
    // The stored account key unlocked; empty when nothing is stored or anything fails.
    QCoro::Task<std::vector<PgpSecretKey>> unlockProtonKeys();
    QCoro::Task<QStringList> listProtonShares(QString accessToken);
    QCoro::Task<std::shared_ptr<ProtonShareKeys>> loadShareKeys(QString accessToken, QString shareId,
                                                                std::vector<PgpSecretKey> keys);
    // The item of one "Items" entry; none when its content is sealed and no share key opens
    // it, or when nothing readable is left of it (such items are skipped, not imported empty).
    std::optional<VaultItem> decryptProtonItem(const nlohmann::json& entry,
                                               const ProtonShareKeys& shareKeys) const;

    // How many items the last fetch skipped because they could not be opened.
    int skippedItemCount() const { return m_skipped; }

private:
    ProtonApiClient& api();

    std::shared_ptr<ConnectorSecrets> m_secrets;
    ProtonPassSettings m_settings;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<ProtonApiClient> m_api;
    int m_skipped = 0;
};

extern const Provider<ProtonPassConnector> protonPassConnectorProvider;

} // namespace kelvory
