#include "session/vault/vault_attachments.h"

#include "core/attachment_crypto.h"
#include "core/enc_string.h"
#include "platform/app_error.h"
#include "platform/crypto/secure_random.h"
#include "platform/log.h"
#include "session/cache/local_database.h"
#include "session/server/http_clients.h"
#include "session/sync/sync_response.h"
#include "session/vault/reply_parsing.h"
#include "session/vault/vault_repo.h"
#include "session/vault/vault_requests.h"

// The repository's attachments: upload and deletion (each leaving the server's copy of the
// item it changed), and the download of a file decrypted with its own key.

namespace kelvory {

namespace {

// The encrypted form's header, a padding block, and some tolerance for a server whose size
// counts a little differently.
constexpr qint64 kAttachmentDownloadOverhead = static_cast<qint64>(kAttachmentHeaderSize) + 16 + 4096;

} // namespace

QCoro::Task<> VaultAttachments::uploadAttachment(QString cipherId, QByteArray bytes, QString fileName) {
    const auto turn = co_await m_repo.requireChangeTurn();
    const quint64 generation = m_repo.m_generation;
    const QString token = co_await m_repo.requireToken();
    // Without the server's copy of the item its own key is unknown, and wrapping the new
    // attachment key under another key would make the file unreadable for every client.
    const auto raw = m_repo.m_caches.ciphers.constFind(cipherId);
    std::optional<SecureBytes> itemKey;
    if (raw != m_repo.m_caches.ciphers.constEnd()) {
        const SyncCipher cipher = raw->cipher();
        itemKey = m_repo.m_crypto->cipherItemKey(cipher.key, cipher.organizationId);
    }
    if (!itemKey) {
        throw AppError(QStringLiteral("cipher_key_unavailable"),
                       QStringLiteral("cipher key non disponibile"));
    }
    const SecureBytes attachmentKey = crypto::secureRandomKey(64);
    const QString keyField = encryptToEncString(attachmentKey.span(), *itemKey);
    const QString nameField = encryptStringWithKey(fileName, *itemKey);
    const QByteArray file = encryptAttachmentBytes(bytes, attachmentKey);

    HttpRequest r;
    r.method = QStringLiteral("POST");
    r.path = QStringLiteral("/api/ciphers/%1/attachment").arg(pathSegment(cipherId));
    r.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    r.body =
        MultipartBody{{QStringLiteral("key"), QString(), QString(), keyField.toUtf8()},
                      {QStringLiteral("data"), nameField, QStringLiteral("application/octet-stream"), file}};
    const QString account = co_await m_repo.m_database->accountFor(token);
    const HttpResponse answer = co_await m_repo.send(std::move(r));
    // Servers answer with the item as it now is; its copy is what the offline view shows.
    co_await m_repo.keepChangedCopy(account, cipherId, answer.body, nullptr, generation);
}

QCoro::Task<QByteArray> VaultAttachments::downloadAttachment(ItemAttachment attachment, QString cipherId) {
    const QString token = co_await m_repo.requireToken();
    if (!attachment.keyBytes) {
        throw AppError(QStringLiteral("attachment_key_missing"));
    }
    HttpRequest r;
    r.path = QStringLiteral("/api/ciphers/%1/attachment/%2")
                 .arg(pathSegment(cipherId), pathSegment(attachment.id));
    r.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    // The file as the item describes it, with room for the encrypted form's header and
    // padding whichever size the server counted; a size of 0 says nothing.
    const std::optional<qint64> size =
        attachment.size > 0 ? std::optional<qint64>(attachment.size) : std::nullopt;
    r.maxResponseBytes = downloadReplyLimit(size, kAttachmentDownloadOverhead);
    r.deadlineMs = downloadDeadlineMs(size);
    const HttpResponse answer = co_await m_repo.send(std::move(r));
    co_return decryptAttachmentBytes(answer.body, *attachment.keyBytes);
}

QCoro::Task<> VaultAttachments::deleteAttachment(QString attachmentId, QString cipherId) {
    const auto turn = co_await m_repo.requireChangeTurn();
    const quint64 generation = m_repo.m_generation;
    const QString token = co_await m_repo.requireToken();
    const QString account = co_await m_repo.m_database->accountFor(token);
    HttpRequest r = vaultRequest(
        QStringLiteral("DELETE"),
        QStringLiteral("/api/ciphers/%1/attachment/%2").arg(pathSegment(cipherId), pathSegment(attachmentId)),
        token);
    const HttpResponse answer = co_await m_repo.send(std::move(r));
    // Most servers answer a deletion without the item: the known copy then loses the
    // attachment here, as it did there.
    const std::function<void(OrderedJson&)> withoutAttachment = [attachmentId](OrderedJson& cipher) {
        for (const char* key : {"attachments", "Attachments"}) {
            const auto list = cipher.find(key);
            if (list == cipher.end() || !list->is_array()) {
                continue;
            }
            OrderedJson kept = OrderedJson::array();
            for (auto& attachment : *list) {
                const OrderedJson* id = attachment.is_object() ? eitherKey(attachment, "id", "Id") : nullptr;
                if (!(id && id->is_string() && id->get<std::string>() == attachmentId.toStdString())) {
                    kept.push_back(std::move(attachment));
                }
            }
            *list = std::move(kept);
        }
    };
    co_await m_repo.keepChangedCopy(account, cipherId, answer.body, &withoutAttachment, generation);
    m_repo.dropItem(cipherId);
}

} // namespace kelvory
