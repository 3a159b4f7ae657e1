/*
 * Decides in two stages whether an item is already held. itemSignature reduces an item to a short
 * text, HeldItems files items under it, and sameContent then compares the candidates of that one
 * bucket in full. holds only looks, whereas take also removes its match. itemSignatures offers the
 * first stage alone, as a set.
 */
#include "core/held_items.h"

#include <algorithm>

namespace kelvory {

namespace {
// An absent part and an absent field both give the empty text, so itemSignature needs no checks of
// its own.
template <typename Part, typename Field> QString valueOf(const Part& part, Field field) {
    return part ? ((*part).*field).value_or(QString()) : QString();
}

bool sameFields(const QList<CustomField>& a, const QList<CustomField>& b) {
    // With both ends given, lists of different length are unequal. Order counts: the same fields
    // in another order do not match.
    return std::equal(
        a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const CustomField& x, const CustomField& y) {
            return x.name == y.name && x.value == y.value && x.type == y.type && x.linkedId == y.linkedId;
        });
}

bool sameSshKey(const OptionalPart<ItemSshKey>& a, const OptionalPart<ItemSshKey>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->privateKey == b->privateKey && a->publicKey == b->publicKey &&
                   a->keyFingerprint == b->keyFingerprint));
}

// The id, revision date and tags take no part. What itemSignature reads must also be compared
// here, or equal items could land in different buckets and never meet.
bool sameContent(const VaultItem& a, const VaultItem& b) {
    return a.type == b.type && a.name == b.name && a.notes == b.notes && a.login == b.login &&
           a.card == b.card && a.identity == b.identity && sameSshKey(a.sshKey, b.sshKey) &&
           sameFields(a.fields, b.fields);
}
} // namespace

QString itemSignature(const VaultItem& item) {
    const QChar bar = u'|';
    switch (item.type) {
    case CipherType::login: {
        // Later URIs do not enter the signature. A login "Mail" with user "ann" and no URI gives
        // "l|Mail|ann|".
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

HeldItems::HeldItems(const QList<VaultItem>& items) {
    for (const VaultItem& item : items) {
        add(item);
    }
}

bool HeldItems::holds(const VaultItem& copy) const {
    const auto it = m_bySignature.constFind(itemSignature(copy));
    return it != m_bySignature.cend() && std::any_of(it->cbegin(), it->cend(), [&](const VaultItem& held) {
               return sameContent(held, copy);
           });
}

void HeldItems::add(const VaultItem& item) {
    // Equal items are appended, not merged, since take gives out one for each copy.
    m_bySignature[itemSignature(item)].append(item);
}

std::optional<VaultItem> HeldItems::take(const VaultItem& copy) {
    const auto it = m_bySignature.find(itemSignature(copy));
    if (it == m_bySignature.end()) {
        return std::nullopt;
    }
    const auto found =
        std::find_if(it->begin(), it->end(), [&](const VaultItem& held) { return sameContent(held, copy); });
    if (found == it->end()) {
        return std::nullopt;
    }
    VaultItem taken = std::move(*found);
    // Removes the moved-from entry. A bucket left empty stays in the hash, and holds and take find
    // no match in it.
    it->erase(found);
    return taken;
}

} // namespace kelvory
