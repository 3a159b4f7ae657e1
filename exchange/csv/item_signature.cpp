#include "exchange/csv/item_signature.h"

namespace kelvory {

namespace {
template <typename Part, typename Field> QString valueOf(const Part& part, Field field) {
    return part ? ((*part).*field).value_or(QString()) : QString();
}
} // namespace

QString itemSignature(const VaultItem& item) {
    const QChar bar = u'|';
    switch (item.type) {
    case CipherType::login: {
        const QString uri = item.login && !item.login->uris.isEmpty() ? item.login->uris.first() : QString();
        return QStringLiteral("l|") + item.name + bar + valueOf(item.login, &ItemLogin::username) + bar + uri;
    }
    case CipherType::secureNote:
        return QStringLiteral("n|") + item.name + bar;
    case CipherType::card:
        return QStringLiteral("c|") + item.name + bar + valueOf(item.card, &ItemCard::number);
    case CipherType::identity:
        return QStringLiteral("i|") + item.name + bar + valueOf(item.identity, &ItemIdentity::email);
    case CipherType::sshKey:
        return QStringLiteral("s|") + item.name + bar + valueOf(item.sshKey, &ItemSshKey::keyFingerprint);
    }
    return {};
}

QSet<QString> itemSignatures(const QList<VaultItem>& items) {
    QSet<QString> signatures;
    signatures.reserve(items.size());
    for (const VaultItem& item : items) {
        signatures.insert(itemSignature(item));
    }
    return signatures;
}

} // namespace kelvory
