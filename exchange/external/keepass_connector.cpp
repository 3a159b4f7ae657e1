#include "exchange/external/keepass_connector.h"

#include "exchange/external/external_connector_providers.h"
#include "exchange/external/external_errors.h"
#include "exchange/external/external_source_error.h"
#include "exchange/kdbx/kdbx_reader.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/crypto/thread_state.h"
#include "platform/log.h"
#include "platform/run_for.h"
#include "platform/worker_job.h"
#include "session/auth/session_events.h"
#include "session/plaintext_holders.h"

#include <QFile>
#include <QFileInfo>

namespace kelvory {

namespace {
QByteArray readKeePassFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ExternalSourceError(QStringLiteral("keepass_file_unreadable"),
                                  QStringLiteral("Cannot read the KeePass file: ") + file.errorString());
    }
    if (file.size() > kdbx::KdbxLimits::maxFileSize) {
        throw kdbx::KdbxError(kdbx::kdbx_error::tooLarge, QStringLiteral("file too large"));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw ExternalSourceError(QStringLiteral("keepass_file_unreadable"),
                                  QStringLiteral("Cannot read the KeePass file: ") + file.errorString());
    }
    return bytes;
}

[[noreturn]] void throwNotConnected() {
    throw ExternalStateError(external_error::keepassNotConnected, QStringLiteral("KeePass not connected"));
}
} // namespace

// Not a coroutine: g++ 12 mishandles lambda captures made inside one.
QCoro::Task<std::shared_ptr<const kdbx::KdbxDatabase>> openKeePassFile(QString path, QString password) {
    auto secret = std::make_shared<SecureBytes>(SecureBytes::fromByteArray(password.toUtf8()));
    return runOnWorker([path = std::move(path), secret]() -> std::shared_ptr<const kdbx::KdbxDatabase> {
        const crypto::ThreadCryptoScope scope;
        const QByteArray bytes = readKeePassFile(path);
        auto db = std::make_shared<const kdbx::KdbxDatabase>(kdbx::openKdbx(bytes, *secret));
        secret->clear();
        return db;
    });
}

KeePassConnector::KeePassConnector(std::shared_ptr<PreferencesStore> preferences,
                                   std::shared_ptr<ConnectorSecrets> secrets,
                                   std::shared_ptr<const Clock> clock)
    : m_preferences(std::move(preferences)), m_secrets(std::move(secrets)), m_clock(std::move(clock)) {}

QCoro::Task<bool> KeePassConnector::isKeePassConnected() {
    const std::optional<QString> path = m_preferences->readString(keepass_keys::filePath);
    const std::optional<QString> password = co_await m_secrets->read(keepass_keys::password);
    if (!path || !password) {
        co_return false;
    }
    co_return QFileInfo(*path).isFile();
}

QCoro::Task<> KeePassConnector::connectKeePass(std::shared_ptr<ConnectorUiContext> context) {
    const std::optional<QString> path = co_await context->chooseFile(QStringLiteral("Select .kdbx file"));
    if (!path || path->isEmpty() || !context->isMounted()) {
        co_return;
    }
    const std::optional<QString> password = co_await context->askKeePassPassword(*path);
    if (!password) {
        co_return;
    }
    // The test open only proves path and password; the imports open the file themselves.
    co_await openKeePassFile(*path, *password);
    co_await m_preferences->writeString(keepass_keys::filePath, *path);
    co_await m_secrets->write(keepass_keys::password, *password);
    dropOpenedDatabase();
}

QCoro::Task<> KeePassConnector::disconnectKeePass() {
    co_await m_preferences->remove(keepass_keys::filePath);
    co_await m_secrets->remove(keepass_keys::password);
    dropOpenedDatabase();
}

QCoro::Task<std::shared_ptr<const kdbx::KdbxDatabase>> KeePassConnector::openKeePassDatabase() {
    if (m_opened) {
        // A copy: g++ 12 would move the member itself out in co_return.
        std::shared_ptr<const kdbx::KdbxDatabase> kept = m_opened;
        co_return kept;
    }
    // Taken before the first wait: a drop (a lock) while the stored password is read must
    // also keep this open from being kept.
    const quint64 generation = m_generation;
    const std::optional<QString> path = m_preferences->readString(keepass_keys::filePath);
    const std::optional<QString> password = co_await m_secrets->read(keepass_keys::password);
    if (!path || !password) {
        throwNotConnected();
    }
    std::shared_ptr<const kdbx::KdbxDatabase> db = co_await openKeePassFile(*path, *password);
    if (generation == m_generation) {
        m_opened = db;
    }
    co_return db;
}

QCoro::Task<QList<VaultItem>> KeePassConnector::fetchKeePassItems() {
    const std::shared_ptr<const kdbx::KdbxDatabase> db = co_await openKeePassDatabase();
    const DateTime now = m_clock->now();
    QList<VaultItem> items;
    const QList<kdbx::KdbxEntry> entries = db->root.allEntries();
    items.reserve(entries.size());
    for (const kdbx::KdbxEntry& entry : entries) {
        items.append(keePassEntryToItem(entry, now));
    }
    co_return items;
}

void KeePassConnector::dropOpenedDatabase() {
    ++m_generation;
    m_opened.reset();
}

VaultItem keePassEntryToItem(const kdbx::KdbxEntry& entry, const DateTime& now) {
    VaultItem item;
    item.id = entry.uuid;
    item.type = CipherType::login;
    item.name = entry.field(QStringLiteral("Title")).value_or(QStringLiteral("(no title)"));
    ItemLogin login;
    login.username = entry.field(QStringLiteral("UserName"));
    login.password = entry.field(QStringLiteral("Password"));
    const std::optional<QString> url = entry.field(QStringLiteral("URL"));
    if (url && !url->isEmpty()) {
        login.uris = QStringList{*url};
    }
    item.login = std::move(login);
    const std::optional<QString> notes = entry.field(QStringLiteral("Notes"));
    if (notes && !notes->isEmpty()) {
        item.notes = notes;
    }
    item.revisionDate =
        entry.lastModificationTime
            ? DateTime::fromMillisSinceEpoch(entry.lastModificationTime->toMSecsSinceEpoch(), true)
            : now;
    return item;
}

KeePassConnectorSlot::KeePassConnectorSlot(PlaintextHolders& holders)
    : PlaintextHolder(holders, {QStringLiteral("KeePass connector"), HeldVault::either, LetGoTurn::data}) {}

void KeePassConnectorSlot::dropOpenedDatabase() {
    if (m_connector) {
        m_connector->dropOpenedDatabase();
    }
}

void KeePassConnectorSlot::rethrowFailure() const {
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
}

void KeePassConnectorSlot::settle(std::shared_ptr<KeePassConnector> connector) {
    m_connector = std::move(connector);
    emit settled();
}

void KeePassConnectorSlot::fail(std::exception_ptr failure) {
    m_failure = std::move(failure);
    emit settled();
}

namespace {
QCoro::Task<> openKeePassConnector(std::shared_ptr<KeePassConnectorSlot> slot,
                                   std::shared_ptr<PreferencesStoreOpener> opener,
                                   std::shared_ptr<ConnectorSecrets> secrets,
                                   std::shared_ptr<const Clock> clock) {
    try {
        std::shared_ptr<PreferencesStore> preferences = co_await opener->open();
        slot->settle(
            std::make_shared<KeePassConnector>(std::move(preferences), std::move(secrets), std::move(clock)));
    } catch (...) {
        logLine(QStringLiteral("KeePass"), QStringLiteral("the preferences store did not open"));
        slot->fail(std::current_exception());
    }
}
} // namespace

const Provider<KeePassConnectorSlot> keePassConnectorProvider{
    "keePassConnectorProvider", [](ProviderContainer& c) {
        auto slot = std::make_shared<KeePassConnectorSlot>(*c.read(plaintextHoldersProvider));
        ProviderContainer* container = &c;
        // Queued: the slot may settle while the container is still building it.
        QObject::connect(
            slot.get(), &KeePassConnectorSlot::settled, container,
            [container] { container->invalidate(externalConnectorsProvider); }, Qt::QueuedConnection);
        const std::shared_ptr<SessionEvents> events = c.read(SessionEventsProvider);
        QObject::connect(events.get(), &SessionEvents::signedOut, slot.get(),
                         &KeePassConnectorSlot::dropOpenedDatabase);
        runFor(slot.get(),
               openKeePassConnector(slot, c.read(preferencesStoreOpenerProvider),
                                    c.read(connectorSecretsProvider), c.read(clockProvider)),
               QStringLiteral("keePassConnector"));
        return slot;
    }};

} // namespace kelvory
