/*
 * Connects to a KeePass file on disk and turns its entries into vault items. Connecting opens the
 * chosen file as a test before the path goes to the preferences and the password to the secret
 * store; a fetch reads both back, reads the file on a worker and converts entry by entry. The
 * opened database is kept with the SHA-256 of its file, so that an unchanged file skips the key
 * derivation, and a generation counter stops an open that overlapped a drop from being kept.
 * Because the preferences store opens asynchronously, a slot holds the connector or the failure
 * and has the registry rebuilt once that is settled.
 */
#include "exchange/external/keepass_connector.h"

#include "exchange/external/external_connector_providers.h"
#include "exchange/external/external_errors.h"
#include "exchange/external/external_source_error.h"
#include "exchange/kdbx/kdbx_reader.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/codecs.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/thread_state.h"
#include "platform/log.h"
#include "platform/run_for.h"
#include "platform/totp.h"
#include "platform/worker_job.h"
#include "session/auth/session_events.h"
#include "session/plaintext_holders.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace kelvory {

namespace {
QByteArray readKeePassFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ExternalSourceError(QStringLiteral("keepass_file_unreadable"),
                                  QStringLiteral("Cannot read the KeePass file: ") + file.errorString());
    }
    // Checked before reading, so that an oversized file is refused without being loaded into
    // memory.
    if (file.size() > kdbx::KdbxLimits::maxFileSize) {
        throw kdbx::KdbxError(kdbx::kdbx_error::tooLarge, QStringLiteral("file too large"));
    }
    QByteArray bytes = file.readAll();
    // readAll gives whatever it got and reports a failure only through error(); without this check
    // a partly read file would go on to be hashed and parsed.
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
QCoro::Task<KeePassFileOpen> readKeePassFileUnlessKnown(QString path, QString password, QByteArray known) {
    auto secret = std::make_shared<SecureBytes>(SecureBytes::fromByteArray(password.toUtf8()));
    return runOnWorker([path = std::move(path), secret, known = std::move(known)]() -> KeePassFileOpen {
        const crypto::ThreadCryptoScope scope;
        const QByteArray bytes = readKeePassFile(path);
        KeePassFileOpen opened;
        opened.digest = crypto::sha256(crypto::view(bytes));
        // An equal digest leaves database null, which tells the caller that the file is still the
        // one it knows. An empty known digest never equals the 32 bytes of a SHA-256, so passing
        // one forces the open.
        if (opened.digest != known) {
            opened.database = std::make_shared<const kdbx::KdbxDatabase>(kdbx::openKdbx(bytes, *secret));
        }
        secret->clear();
        return opened;
    });
}

QCoro::Task<std::shared_ptr<const kdbx::KdbxDatabase>> openKeePassFile(QString path, QString password) {
    const KeePassFileOpen opened =
        co_await readKeePassFileUnlessKnown(std::move(path), std::move(password), QByteArray());
    co_return opened.database;
}

KeePassConnector::KeePassConnector(std::shared_ptr<PreferencesStore> preferences,
                                   std::shared_ptr<ConnectorSecrets> secrets,
                                   std::shared_ptr<const Clock> clock)
    : m_preferences(std::move(preferences)), m_secrets(std::move(secrets)), m_clock(std::move(clock)) {}

// Checks only that path and password are stored and that the path names an existing file. The
// password is not tried, so one that no longer fits the file shows up at the next fetch.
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
    // The screen may have gone while the file dialog was open, and the password dialog needs it.
    if (!path || path->isEmpty() || !context->isMounted()) {
        co_return;
    }
    const std::optional<QString> password = co_await context->askKeePassPassword(*path);
    if (!password) {
        co_return;
    }
    // The test open only proves path and password; the imports open the file themselves.
    co_await openKeePassFile(*path, *password);
    // Reached only when the test open succeeded; a failed one throws above and leaves an earlier
    // connection's path and password as they were.
    co_await m_preferences->writeString(keepass_keys::filePath, *path);
    co_await m_secrets->write(keepass_keys::password, *password);
    // The kept database belongs to the connection just replaced and would otherwise stay in memory
    // until a later fetch or a sign-out.
    dropOpenedDatabase();
}

// With either value gone, isKeePassConnected gives false and a fetch throws. The drop at the end
// also keeps an open that is still running from being stored.
QCoro::Task<> KeePassConnector::disconnectKeePass() {
    co_await m_preferences->remove(keepass_keys::filePath);
    co_await m_secrets->remove(keepass_keys::password);
    dropOpenedDatabase();
}

QCoro::Task<std::shared_ptr<const kdbx::KdbxDatabase>> KeePassConnector::openKeePassDatabase() {
    // Taken before the first wait: a drop (a lock) while the stored password is read must
    // also keep this open from being kept.
    const quint64 generation = m_generation;
    const std::optional<QString> path = m_preferences->readString(keepass_keys::filePath);
    const std::optional<QString> password = co_await m_secrets->read(keepass_keys::password);
    if (!path || !password) {
        throwNotConnected();
    }
    // The file is read every time, as it is now; only bytes equal to those opened before skip
    // the key derivation.
    KeePassFileOpen opened = co_await readKeePassFileUnlessKnown(*path, *password, m_openedDigest);
    // No database means that the file matched the digest passed in. The members are compared again
    // because other calls may have run during the wait: a drop may have emptied them, or another
    // fetch may have stored a newer state of the file.
    if (!opened.database) {
        if (m_opened && m_openedDigest == opened.digest) {
            // A copy: g++ 12 would move the member itself out in co_return.
            std::shared_ptr<const kdbx::KdbxDatabase> kept = m_opened;
            co_return kept;
        }
        // Dropped while the file was read.
        opened = co_await readKeePassFileUnlessKnown(*path, *password, QByteArray());
    }
    // After a drop the caller still gets its database, but it is not kept, so a slow open cannot
    // undo a sign-out. An open begun at generation 4 that finds 5 here leaves the members alone.
    if (generation == m_generation) {
        m_opened = opened.database;
        m_openedDigest = opened.digest;
    }
    co_return opened.database;
}

QCoro::Task<QList<VaultItem>> KeePassConnector::fetchKeePassItems() {
    const std::shared_ptr<const kdbx::KdbxDatabase> db = co_await openKeePassDatabase();
    // Taken once, so that the entries without a modification time of their own share one revision
    // date.
    const DateTime now = m_clock->now();
    QList<VaultItem> items;
    const QList<kdbx::KdbxEntry> entries = db->root.allEntries();
    items.reserve(entries.size());
    for (const kdbx::KdbxEntry& entry : entries) {
        items.append(keePassEntryToItem(entry, now));
    }
    co_return items;
}

// The generation rises even when nothing is kept, because that is what tells an open still under
// way not to store its result. A fetch that already holds the database keeps it until it ends.
void KeePassConnector::dropOpenedDatabase() {
    ++m_generation;
    m_opened.reset();
    m_openedDigest.clear();
}

namespace {
const QString kTitle = QStringLiteral("Title");
const QString kUserName = QStringLiteral("UserName");
const QString kPassword = QStringLiteral("Password");
const QString kUrl = QStringLiteral("URL");
const QString kNotes = QStringLiteral("Notes");
// KeePassXC keeps the whole TOTP configuration as an "otpauth://" URI.
const QString kOtp = QStringLiteral("otp");
// KeePass 2 keeps the secret in one of four encodings, with the parameters beside it.
const QString kTimeOtpPrefix = QStringLiteral("TimeOtp-");
const QString kTimeOtpPeriod = QStringLiteral("TimeOtp-Period");
const QString kTimeOtpLength = QStringLiteral("TimeOtp-Length");
const QString kTimeOtpAlgorithm = QStringLiteral("TimeOtp-Algorithm");

// Writes the bits in groups of five, highest first, without "=" padding. The single byte 0x66
// (01100110) gives 01100 = 12, "M"; the remaining 110 is filled up with zeros to 11000 = 24, "Y",
// so the result is "MY".
QString base32Encode(const QByteArray& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            // Bits already written stay in the buffer above the pending ones. The mask cuts them
            // off here and later shifts push them out at the top, so the input may have any
            // length.
            out += QLatin1Char(alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) {
        out += QLatin1Char(alphabet[(buffer << (5 - bits)) & 31]);
    }
    return out;
}

// Works on its own copy, so the entry keeps the field as written: "jbsw y3dp" comes out as
// "jbswy3dp".
QString withoutBlanks(QString text) {
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('\t'));
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    return text;
}

// The secret of KeePass 2's TOTP fields as Base32; none when no field holds a readable one.
std::optional<QString> timeOtpSecret(const kdbx::KdbxEntry& entry) {
    // The first field that is not empty decides, in the order Base32, hex, Base64, plain text. If
    // it cannot be read, the later ones are not tried.
    if (const auto base32 = entry.field(QStringLiteral("TimeOtp-Secret-Base32"));
        base32 && !base32->isEmpty()) {
        const QString secret = withoutBlanks(*base32).toUpper();
        // Decoded only as a test; the Base32 text itself is what the caller needs.
        const bool readable = !secret.isEmpty() && decodeBase32Secret(secret).has_value();
        return readable ? std::optional<QString>(secret) : std::nullopt;
    }
    std::optional<QByteArray> bytes;
    if (const auto hex = entry.field(QStringLiteral("TimeOtp-Secret-Hex")); hex && !hex->isEmpty()) {
        bytes = codec::hexDecode(withoutBlanks(*hex));
    } else if (const auto base64 = entry.field(QStringLiteral("TimeOtp-Secret-Base64"));
               base64 && !base64->isEmpty()) {
        // Without the abort option Qt skips invalid characters, and a damaged field would give a
        // wrong secret instead of none.
        auto decoded = QByteArray::fromBase64Encoding(withoutBlanks(*base64).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) {
            bytes = *decoded;
        }
    } else if (const auto utf8 = entry.field(QStringLiteral("TimeOtp-Secret")); utf8 && !utf8->isEmpty()) {
        bytes = utf8->toUtf8();
    }
    // Covers a field that failed to decode as well as one that decoded to no bytes, such as a
    // Base64 field of blanks alone.
    if (!bytes || bytes->isEmpty()) {
        return std::nullopt;
    }
    return base32Encode(*bytes);
}

// KeePass 2's TOTP fields as the login's TOTP text: the bare secret with the usual parameters,
// else an "otpauth://" URI that names them. None when the fields hold no readable secret or
// parameters no code can be made with; they then stay custom fields.
std::optional<QString> timeOtpText(const kdbx::KdbxEntry& entry, const QString& label) {
    const std::optional<QString> secret = timeOtpSecret(entry);
    if (!secret) {
        return std::nullopt;
    }
    // An absent or blank field gives the fallback, while one that is filled but unusable gives
    // none. For the period, "60" gives 60 and "" gives 30; "0", "abc" and a number too large for
    // an int are refused.
    const auto number = [&](const QString& key, int fallback) -> std::optional<int> {
        const std::optional<QString> text = entry.field(key);
        if (!text || text->trimmed().isEmpty()) {
            return fallback;
        }
        bool ok = false;
        const int value = text->trimmed().toInt(&ok);
        return ok && value > 0 ? std::optional<int>(value) : std::nullopt;
    };
    const std::optional<int> period = number(kTimeOtpPeriod, 30);
    const std::optional<int> digits = number(kTimeOtpLength, 6);
    const QString algorithmText = entry.field(kTimeOtpAlgorithm).value_or(QString()).trimmed().toUpper();
    // Stays empty for an algorithm name not listed here, which the check below treats as unusable.
    QString algorithm;
    if (algorithmText.isEmpty() || algorithmText == QLatin1String("HMAC-SHA-1")) {
        algorithm = QStringLiteral("SHA1");
    } else if (algorithmText == QLatin1String("HMAC-SHA-256")) {
        algorithm = QStringLiteral("SHA256");
    } else if (algorithmText == QLatin1String("HMAC-SHA-512")) {
        algorithm = QStringLiteral("SHA512");
    }
    // One unusable parameter refuses the whole set, since putting the usual value in its place
    // would produce wrong codes without a sign of it.
    if (!period || !digits || algorithm.isEmpty()) {
        return std::nullopt;
    }
    if (*period == 30 && *digits == 6 && algorithm == QLatin1String("SHA1")) {
        return secret;
    }
    return QStringLiteral("otpauth://totp/%1?secret=%2&period=%3&digits=%4&algorithm=%5")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(label)), *secret)
        .arg(*period)
        .arg(*digits)
        .arg(algorithm);
}
} // namespace

// Fills a login item from the entry's standard fields and TOTP settings, then keeps the strings
// not used up that way as custom fields. The TOTP choice has to come first, because it decides
// which keys the loop leaves out.
VaultItem keePassEntryToItem(const kdbx::KdbxEntry& entry, const DateTime& now) {
    VaultItem item;
    item.id = entry.uuid;
    item.type = CipherType::login;
    // Only an absent title gets the placeholder; a title that is present but empty stays empty.
    item.name = entry.field(kTitle).value_or(QStringLiteral("(no title)"));
    ItemLogin login;
    login.username = entry.field(kUserName);
    login.password = entry.field(kPassword);
    const std::optional<QString> url = entry.field(kUrl);
    if (url && !url->isEmpty()) {
        login.uris = QStringList{*url};
    }
    // KeePassXC's URI first; KeePass 2's fields only when there is none, and they are then
    // taken as a whole or left as they are.
    bool timeOtpTaken = false;
    if (const std::optional<QString> otp = entry.field(kOtp); otp && !otp->trimmed().isEmpty()) {
        login.totp = otp->trimmed();
    } else if (const std::optional<QString> text = timeOtpText(entry, item.name)) {
        login.totp = text;
        timeOtpTaken = true;
    }
    item.login = std::move(login);
    const std::optional<QString> notes = entry.field(kNotes);
    if (notes && !notes->isEmpty()) {
        item.notes = notes;
    }
    // Every other string field, in the file's order of keys, hidden when the file protects it.
    for (auto it = entry.strings.cbegin(); it != entry.strings.cend(); ++it) {
        const QString& key = it.key();
        // The otp key counts as used only when it supplied the TOTP text; a blank one stays a
        // custom field.
        const bool standard = key == kTitle || key == kUserName || key == kPassword || key == kUrl ||
                              key == kNotes || (key == kOtp && item.login->totp && !timeOtpTaken);
        // When the TimeOtp fields supplied the TOTP text, the keys with their prefix are left out
        // together, parameters included. When an otp field won or they were unusable, they all
        // stay custom fields.
        if (standard || (timeOtpTaken && key.startsWith(kTimeOtpPrefix))) {
            continue;
        }
        item.fields.append(
            CustomField{key, it.value(),
                        entry.protectedKeys.contains(key) ? CustomFieldType::hidden : CustomFieldType::text,
                        std::nullopt});
    }
    // This date holds for the fetched item only; externalImportCopy gives the saved one the time
    // of the import.
    item.revisionDate =
        entry.lastModificationTime
            ? DateTime::fromMillisSinceEpoch(entry.lastModificationTime->toMSecsSinceEpoch(), true)
            : now;
    return item;
}

KeePassConnectorSlot::KeePassConnectorSlot(PlaintextHolders& holders)
    : PlaintextHolder(holders, {QStringLiteral("KeePass connector"), HeldVault::either, LetGoTurn::data}) {}

// There is nothing to drop while the preferences store is still opening or after it failed, since
// no connector exists then.
void KeePassConnectorSlot::dropOpenedDatabase() {
    if (m_connector) {
        m_connector->dropOpenedDatabase();
    }
}

// Returns normally while the opening is still under way. The registry calls it before connector(),
// so that a failed opening is not taken for a pending one, as both leave the connector null.
void KeePassConnectorSlot::rethrowFailure() const {
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
}

void KeePassConnectorSlot::settle(std::shared_ptr<KeePassConnector> connector) {
    // Set before the signal, because the registry rebuilt on it reads the connector from here.
    m_connector = std::move(connector);
    emit settled();
}

// Sends the same signal as settle, since the registry must be rebuilt to pass the failure on too.
void KeePassConnectorSlot::fail(std::exception_ptr failure) {
    m_failure = std::move(failure);
    emit settled();
}

namespace {
// Takes its arguments by value because they must outlast the wait for the store; its share of the
// slot keeps that alive until the outcome is recorded.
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
        // Stored in the slot rather than thrown from this task, so that whoever builds the
        // registry later meets it through rethrowFailure.
        slot->fail(std::current_exception());
    }
}
} // namespace

const Provider<KeePassConnectorSlot> keePassConnectorProvider{
    "keePassConnectorProvider", [](ProviderContainer& c) {
        auto slot = std::make_shared<KeePassConnectorSlot>(*c.read(plaintextHoldersProvider));
        // The container is also the receiver of the connection below, so the connection ends with
        // it and the raw pointer is not used afterwards.
        ProviderContainer* container = &c;
        // Queued: the slot may settle while the container is still building it.
        QObject::connect(
            slot.get(), &KeePassConnectorSlot::settled, container,
            [container] { container->invalidate(externalConnectorsProvider); }, Qt::QueuedConnection);
        const std::shared_ptr<SessionEvents> events = c.read(SessionEventsProvider);
        // A sign-out drops the opened database but leaves the connector and the stored path and
        // password, so a later fetch opens the file again.
        QObject::connect(events.get(), &SessionEvents::signedOut, slot.get(),
                         &KeePassConnectorSlot::dropOpenedDatabase);
        // Started after both connections are made, because the opening may finish before this call
        // returns and its signal would then reach nobody.
        runFor(slot.get(),
               openKeePassConnector(slot, c.read(preferencesStoreOpenerProvider),
                                    c.read(connectorSecretsProvider), c.read(clockProvider)),
               QStringLiteral("keePassConnector"));
        return slot;
    }};

} // namespace kelvory
