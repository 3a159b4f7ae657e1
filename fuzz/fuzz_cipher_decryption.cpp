// One server cipher decrypted on both paths: the foreground through the key store and the
// background through plain key copies (read back by itemFromDecryptedJson). The cipher is
// built in the reply's shape with its values encrypted under the key the cipher names (the
// user key, an organisation's, or its own item key), under a stranger's key, or noise; the
// item the foreground makes must be the item the background makes.
#include "core/cipher_batch_decryption.h"
#include "core/cipher_decryption.h"
#include "core/crypto.h"
#include "core/key_derivation.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sync_skeleton.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/rsa.h"
#include "session/sync/sync_response.h"

using namespace kelvory;

namespace {

SecureBytes keyOf(char seed) {
    return SecureBytes::fromByteArray(crypto::sha512(crypto::view(QByteArray(1, seed))));
}

struct Keys {
    SecureBytes user = fuzz::fixedKey().clone();
    SecureBytes org = keyOf('o');
    SecureBytes item = keyOf('i');
    SecureBytes stranger = keyOf('s');
    Crypto store;
    WorkerKeySnapshot snapshot;

    Keys() {
        const SecureBytes master = keyOf('m').mid(0, 32);
        const SecureBytes stretched = hkdfExpand(master.span(), "enc") + hkdfExpand(master.span(), "mac");
        store.setMasterKey(master);
        store.unlockUserKey(encryptToEncString(user.span(), stretched));
        const auto rsa = crypto::RsaPrivateKey::generate(2048);
        store.loadOrgKeys(encryptToEncString(rsa.toPkcs8Der().span(), user),
                          {{"org-1", "4." + codec::base64Encode(rsa.encryptOaepSha1(org.span()))}});
        snapshot = *store.workerKeySnapshot();
    }
};

Keys& keys() {
    static Keys k;
    return k;
}

// A type-2 EncString with an iv taken from a counter, so a run replays exactly.
std::string encrypt(const QByteArray& plain, const SecureBytes& key) {
    static std::uint32_t counter = 0;
    QByteArray iv = crypto::sha256(crypto::view(QByteArray::number(++counter))).left(16);
    const auto encKey = key.span().subspan(0, 32);
    const QByteArray ct = crypto::aes256CbcEncrypt(encKey, crypto::view(iv), crypto::view(plain));
    const auto mac = crypto::hmacSha256(key.span().subspan(32, 32), {crypto::view(iv), crypto::view(ct)});
    return (QStringLiteral("2.") + codec::base64Encode(iv) + QLatin1Char('|') + codec::base64Encode(ct) +
            QLatin1Char('|') + codec::base64Encode(crypto::toByteArray(mac)))
        .toStdString();
}

// Everything of an item that either path fills, as one comparable text. An attachment name
// that did not decrypt is shown by each path in its own way (its id, or nothing), which is
// the one difference the paths are allowed.
std::string describe(const VaultItem& item) {
    OrderedJson out = itemToJson(item);
    out["organizationId"] = item.organizationId ? item.organizationId->toStdString() : "";
    out["collectionIds"] = item.collectionIds.join(QLatin1Char(',')).toStdString();
    out["deletedDate"] = item.deletedDate ? item.deletedDate->toIso8601().toStdString() : "";
    out["revisionDate"] =
        item.revisionDate.toIso8601().toStdString() + (item.revisionDate.isUtc() ? " utc" : " local");
    OrderedJson attachments = OrderedJson::array();
    for (const ItemAttachment& a : item.attachments) {
        const bool undecrypted = a.fileName.isEmpty() || a.fileName == a.id;
        attachments.push_back({a.id.toStdString(), undecrypted ? "(undecrypted)" : a.fileName.toStdString(),
                               a.size, a.sizeName.toStdString(),
                               a.keyBytes ? a.keyBytes->toByteArray().toHex().toStdString() : "none"});
    }
    out["attachments"] = attachments;
    return out.dump(1, ' ', false, OrderedJson::error_handler_t::replace);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    Keys& k = keys();
    FuzzedDataProvider input(data, size);

    // The key this cipher's values are under, picked before its fields.
    const SecureBytes* valueKey = &k.user;
    OrderedJson keyFields = OrderedJson::object();
    const int org = input.ConsumeIntegralInRange(0, 3);
    if (org == 1 || org == 2) {
        keyFields["organizationId"] = org == 1 ? "org-1" : "org-gone";
        valueKey = &k.org;
    }
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 1:
        keyFields["key"] = encrypt(k.item.toByteArray(), *valueKey);
        valueKey = &k.item;
        break;
    case 2: // an item key of the wrong size
        keyFields["key"] = encrypt(k.item.toByteArray().left(input.ConsumeIntegralInRange(0, 80)), *valueKey);
        break;
    default:
        break;
    }

    auto secret = [&](FuzzedDataProvider& in, bool bytes) -> std::string {
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            return encrypt(QByteArray::fromStdString(in.ConsumeRandomLengthString(32)), k.stranger);
        case 1:
            return in.ConsumeRandomLengthString(48);
        case 2:
            return "";
        default:
            if (bytes) {
                const std::size_t n = in.ConsumeBool() ? 64 : in.ConsumeIntegralInRange<std::size_t>(0, 96);
                return encrypt(QByteArray::fromStdString(in.ConsumeBytesAsString(n)), *valueKey);
            }
            return encrypt(QByteArray::fromStdString(in.ConsumeRandomLengthString(40)), *valueKey);
        }
    };
    fuzz::SyncSkeleton skeleton(input, secret);
    const OrderedJson raw = skeleton.cipher([&](OrderedJson& o) { o = keyFields; });

    SyncCipher cipher;
    try {
        cipher = parseSyncCipher(raw);
    } catch (const AppError& e) {
        fuzz::check(e.code() == QStringLiteral("sync_type_error"), "unexpected cipher error code", e.code());
        return 0;
    }
    const auto foreground = k.store.decryptCipher(cipher);
    const OrderedJson decrypted =
        decryptCipherToJson(raw, k.snapshot.encKey, k.snapshot.macKey, k.snapshot.orgKeys);
    const auto background = itemFromDecryptedJson(cipher, decrypted);
    if (!foreground) {
        return 0; // the background then shows a placeholder item of its own
    }
    fuzz::check(background.has_value(), "the background lost an item the foreground decrypted",
                QString::fromStdString(raw.dump()));
    const std::string fg = describe(*foreground);
    const std::string bg = describe(*background);
    fuzz::check(fg == bg, "foreground and background decryption disagree",
                QString::fromStdString(raw.dump() + "\nforeground:\n" + fg + "\nbackground:\n" + bg));
    return 0;
}
