#include "platform/encrypted_file_secret_store.h"

#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/secure_random.h"
#include "platform/log.h"
#include "platform/private_file.h"

#include <QFile>
#include <QFileInfo>

namespace kelvory {

namespace {
constexpr char kMagic[] = {'K', 'V', 'S', 'S', 1};
constexpr qsizetype kHeaderSize = sizeof(kMagic);
constexpr std::size_t kKeySize = 32;

QByteArray header() {
    return {kMagic, kHeaderSize};
}

AppError fileError(const QString& what) {
    return AppError(QStringLiteral("secure_store_file_failed"), what);
}

const QString kTag = QStringLiteral("SecureStore");
} // namespace

QString EncryptedFileSecretStore::previousCopyPath(const QString& filePath) {
    return filePath + QStringLiteral(".previous");
}

EncryptedFileSecretStore::EncryptedFileSecretStore(std::shared_ptr<KeyringBackend> keyring, QString filePath)
    : m_keyring(std::move(keyring)), m_path(std::move(filePath)) {}

QCoro::Task<bool> EncryptedFileSecretStore::ensureKey(KeyNeed need) {
    if (m_key) {
        co_return true;
    }
    std::optional<SecureBytes> stored = co_await m_keyring->readSecret();
    if (stored) {
        if (stored->size() != kKeySize) {
            throw AppError(QStringLiteral("secure_store_key_invalid"),
                           QStringLiteral("keyring entry has the wrong size"));
        }
        m_key = std::move(stored);
        co_return true;
    }
    if (QFileInfo::exists(m_path)) {
        throw AppError(QStringLiteral("secure_store_locked"),
                       QStringLiteral("the keyring holds no key for the existing store (is it locked?)"));
    }
    if (need == KeyNeed::existing) {
        co_return false;
    }
    SecureBytes fresh = crypto::secureRandomKey(kKeySize);
    co_await m_keyring->writeSecret(fresh);
    m_key = std::move(fresh);
    co_return true;
}

nlohmann::ordered_json EncryptedFileSecretStore::decode(const QByteArray& bytes) const {
    if (bytes.size() < kHeaderSize + static_cast<qsizetype>(crypto::kGcmNonceSize + crypto::kGcmTagSize) ||
        !bytes.startsWith(header())) {
        throw fileError(QStringLiteral("not a secure store file"));
    }
    const auto all = crypto::view(bytes);
    const auto nonce = all.subspan(kHeaderSize, crypto::kGcmNonceSize);
    const auto body = all.subspan(kHeaderSize + crypto::kGcmNonceSize);
    const QByteArray aad = header();
    const SecureBytes plain = crypto::aes256GcmDecrypt(m_key->span(), nonce, body, crypto::view(aad));
    const auto* begin = reinterpret_cast<const char*>(plain.data());
    nlohmann::ordered_json values;
    try {
        values = parseBoundedOrderedJson(std::string_view(begin, plain.size()));
    } catch (const AppError&) {
        throw fileError(QStringLiteral("damaged secure store file"));
    }
    if (!values.is_object()) {
        throw fileError(QStringLiteral("damaged secure store file"));
    }
    return values;
}

nlohmann::ordered_json EncryptedFileSecretStore::loadValues() {
    QFile file(m_path);
    if (!file.exists()) {
        m_goodBytes.clear();
        return nlohmann::ordered_json::object();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(fileFailureCode(int(errno), QStringLiteral("secure_store_file_failed")),
                       QStringLiteral("cannot open: ") + file.errorString());
    }
    const QByteArray bytes = file.readAll();
    try {
        nlohmann::ordered_json values = decode(bytes);
        m_goodBytes = bytes;
        return values;
    } catch (const AppError&) {
        // A file this store did not write whole (an older version's on a full disk, a damaged
        // disk): the copy kept beside it holds the values as they were before its last write.
        QFile previous(previousCopyPath(m_path));
        if (!previous.open(QIODevice::ReadOnly)) {
            throw;
        }
        const QByteArray earlier = previous.readAll();
        nlohmann::ordered_json values;
        try {
            values = decode(earlier);
        } catch (const AppError&) {
            throw fileError(QStringLiteral("damaged secure store file and previous copy"));
        }
        logLine(kTag, QStringLiteral("the store file is damaged; the previous copy is used"));
        m_goodBytes = earlier;
        m_restoredFromPrevious = true;
        try {
            writePrivateFileAtomically(m_path, earlier);
        } catch (const AppError& e) {
            logLine(kTag, QStringLiteral("the store file could not be put back: ") + e.code());
        }
        return values;
    }
}

void EncryptedFileSecretStore::saveValues(const nlohmann::ordered_json& values) {
    std::string text = values.dump();
    const QByteArray nonce = crypto::secureRandomBytes(crypto::kGcmNonceSize);
    const QByteArray aad = header();
    const QByteArray sealed = crypto::aes256GcmEncrypt(
        m_key->span(), crypto::view(nonce), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
        crypto::view(aad));
    std::fill(text.begin(), text.end(), '\0');
    // The file as it read well is kept beside it first, so a store damaged later by something
    // outside this write still has its values one write back.
    if (!m_goodBytes.isEmpty()) {
        const QString previousPath = previousCopyPath(m_path);
        QFile previous(previousPath);
        if (!previous.open(QIODevice::ReadOnly) || previous.readAll() != m_goodBytes) {
            previous.close();
            writePrivateFileAtomically(previousPath, m_goodBytes);
        }
    }
    const QByteArray bytes = header() + nonce + sealed;
    writePrivateFileAtomically(m_path, bytes);
    m_goodBytes = bytes;
}

QCoro::Task<SecretRead> EncryptedFileSecretStore::read(QString key) {
    auto held = co_await m_mutex.lock();
    try {
        if (!co_await ensureKey(KeyNeed::existing)) {
            co_return SecretRead::absent();
        }
        const auto values = loadValues();
        const auto it = values.find(key.toStdString());
        if (it == values.end() || !it->is_string()) {
            co_return SecretRead::absent();
        }
        co_return SecretRead::found(QString::fromStdString(it->get<std::string>()));
    } catch (const AppError& e) {
        co_return SecretRead::failed(
            e.toString() + (e.message().isEmpty() ? QString() : QStringLiteral(": ") + e.message()));
    }
}

QCoro::Task<> EncryptedFileSecretStore::write(QString key, QString value) {
    auto held = co_await m_mutex.lock();
    co_await ensureKey(KeyNeed::createWhenMissing);
    auto values = loadValues();
    const std::string name = key.toStdString();
    std::string text = value.toStdString();
    // A value the file already holds is not written again: a write that cannot change anything
    // can only fail (a full disk) or wear the disk.
    if (const auto it = values.find(name);
        it != values.end() && it->is_string() && it->get<std::string>() == text) {
        co_return;
    }
    values[name] = std::move(text);
    saveValues(values);
}

QCoro::Task<> EncryptedFileSecretStore::remove(QString key) {
    auto held = co_await m_mutex.lock();
    if (!co_await ensureKey(KeyNeed::existing)) {
        co_return; // nothing was ever stored
    }
    auto values = loadValues();
    if (values.erase(key.toStdString()) > 0) {
        saveValues(values);
    }
}

QCoro::Task<> EncryptedFileSecretStore::removeAll() {
    auto held = co_await m_mutex.lock();
    m_key.reset();
    if (QFile::exists(m_path) && !QFile::remove(m_path)) {
        throw fileError(QStringLiteral("cannot delete the store file"));
    }
    QFile::remove(previousCopyPath(m_path));
    m_goodBytes.clear();
    co_await m_keyring->deleteSecret();
}

QCoro::Task<> EncryptedFileSecretStore::probe() {
    auto held = co_await m_mutex.lock();
    if (co_await ensureKey(KeyNeed::existing)) {
        loadValues();
    }
}

} // namespace kelvory
