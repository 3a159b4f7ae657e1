#pragma once

#include "exchange/external/connector_secrets.h"
#include "exchange/external/external_vault_connector.h"
#include "exchange/kdbx/kdbx_database.h"
#include "platform/clock.h"
#include "platform/preferences_store.h"
#include "session/plaintext_holders.h"

#include <QObject>

#include <memory>
#include <optional>

namespace kelvory {

namespace keepass_keys {
// In the preferences store: the chosen file's full path.
inline const QString filePath = QStringLiteral("keepass_file_path");
// In the secure store: the master password exactly as typed.
inline const QString password = QStringLiteral("keepass_password");
} // namespace keepass_keys

// The KeePass source: a database file chosen by the user, opened with its master password
// (no key file). Every import reads the file as it is then; the database opened last is kept,
// with the digest of the bytes it came from, until the next connect, a disconnect, or a lock or
// sign-out, so an import of an unchanged file does not pay the key derivation again.
class KeePassConnector final : public ExternalVaultConnector {
public:
    KeePassConnector(std::shared_ptr<PreferencesStore> preferences, std::shared_ptr<ConnectorSecrets> secrets,
                     std::shared_ptr<const Clock> clock);

    ThirdPartyProviderType kind() const override { return ThirdPartyProviderType::keepass; }
    QCoro::Task<bool> isConnected() override { return isKeePassConnected(); }
    QCoro::Task<> connect(std::shared_ptr<ConnectorUiContext> context) override {
        return connectKeePass(std::move(context));
    }
    QCoro::Task<> disconnect() override { return disconnectKeePass(); }
    QCoro::Task<QList<VaultItem>> fetchItems() override { return fetchKeePassItems(); }

    // Both keys stored and a file at the path; the file is neither opened nor tried.
    QCoro::Task<bool> isKeePassConnected();
    // The file dialog, the password dialog, one test open, then path and password stored.
    QCoro::Task<> connectKeePass(std::shared_ptr<ConnectorUiContext> context);
    QCoro::Task<> disconnectKeePass();
    // Every entry of every group, the subgroups' entries before a group's own.
    QCoro::Task<QList<VaultItem>> fetchKeePassItems();
    // The stored file, read now, opened with the stored password; the kept database when the
    // file's bytes are those it came from.
    QCoro::Task<std::shared_ptr<const kdbx::KdbxDatabase>> openKeePassDatabase();

    // Forgets the opened database (lock, sign-out, wipe).
    void dropOpenedDatabase();
    bool hasOpenedDatabase() const { return m_opened != nullptr; }

private:
    std::shared_ptr<PreferencesStore> m_preferences;
    std::shared_ptr<ConnectorSecrets> m_secrets;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<const kdbx::KdbxDatabase> m_opened;
    // SHA-256 of the file bytes m_opened came from.
    QByteArray m_openedDigest;
    // Raised by every drop, so an open that was under way then is not kept.
    quint64 m_generation = 0;
};

// A KeePass entry as a login item: the entry's UUID text as id, "(no title)" for an entry
// without a title field, the URL as the one URI and the notes when not empty, the TOTP from
// KeePassXC's "otp" URI or else KeePass 2's "TimeOtp-" fields, every other string field as a
// custom field (hidden when the file protects it), the last change as revision date (else now).
VaultItem keePassEntryToItem(const kdbx::KdbxEntry& entry, const DateTime& now);

// A read of the file: the digest of its bytes, and the database unless those bytes were known.
struct KeePassFileOpen {
    QByteArray digest;
    std::shared_ptr<const kdbx::KdbxDatabase> database;
};

// Reads the file on a worker thread and opens it there unless its bytes' SHA-256 is known.
// Throws as openKeePassFile does.
QCoro::Task<KeePassFileOpen> readKeePassFileUnlessKnown(QString path, QString password, QByteArray known);

// Reads the file and opens it on a worker thread. Throws ExternalSourceError when the file
// cannot be read, KdbxError when it does not open.
QCoro::Task<std::shared_ptr<const kdbx::KdbxDatabase>> openKeePassFile(QString path, QString password);

// The KeePass connector once the preferences store is open. Until then it has none; when the
// store failed to open, the failure.
class KeePassConnectorSlot : public QObject, private PlaintextHolder {
    Q_OBJECT
public:
    // The opened database is either vault's source: the slot joins holders as a holder of
    // plaintext.
    explicit KeePassConnectorSlot(PlaintextHolders& holders);

    std::shared_ptr<KeePassConnector> connector() const { return m_connector; }
    bool isLoading() const { return !m_connector && !m_failure; }
    // Rethrows the opening's failure; does nothing otherwise.
    void rethrowFailure() const;

    void settle(std::shared_ptr<KeePassConnector> connector);
    void fail(std::exception_ptr failure);
    // Drops the opened database, if any.
    void dropOpenedDatabase();

signals:
    void settled();

private:
    void letGoOfPlaintext() override { dropOpenedDatabase(); }
    bool holdsNoPlaintext() const override { return !m_connector || !m_connector->hasOpenedDatabase(); }

    std::shared_ptr<KeePassConnector> m_connector;
    std::exception_ptr m_failure;
};

// Opens the preferences store, then makes the connector with it and the secure store. Lives
// for the app's whole run, the opened database with it; lock, sign-out and the standalone
// vault's lock drop the database.
extern const Provider<KeePassConnectorSlot> keePassConnectorProvider;

} // namespace kelvory
