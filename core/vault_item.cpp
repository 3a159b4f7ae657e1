#include "core/vault_item.h"

namespace kelvory {

int cipherTypeLocalNumber(CipherType t) {
    return static_cast<int>(t);
}

int cipherTypeServerNumber(CipherType t) {
    return static_cast<int>(t) + 1;
}

CipherType cipherTypeFromServer(int number) {
    if (number >= 1 && number <= 5) {
        return static_cast<CipherType>(number - 1);
    }
    return CipherType::login;
}

std::optional<CipherType> cipherTypeFromLocal(int number) {
    if (number >= 0 && number <= 4) {
        return static_cast<CipherType>(number);
    }
    return std::nullopt;
}

int customFieldTypeNumber(CustomFieldType t) {
    return static_cast<int>(t);
}

CustomFieldType customFieldTypeFromServer(std::optional<int> number) {
    if (number && *number >= 1 && *number <= 3) {
        return static_cast<CustomFieldType>(*number);
    }
    return CustomFieldType::text;
}

QString toString(CipherType t) {
    static const char* names[] = {"login", "secureNote", "card", "identity", "sshKey"};
    return QStringLiteral("CipherType.") + QLatin1String(names[static_cast<int>(t)]);
}

QString toString(CustomFieldType t) {
    static const char* names[] = {"text", "hidden", "boolean", "linked"};
    return QStringLiteral("CustomFieldType.") + QLatin1String(names[static_cast<int>(t)]);
}

VaultItem VaultItem::createNew(CipherType type, DateTime now) {
    VaultItem item;
    item.type = type;
    item.revisionDate = now;
    return item;
}

VaultItem copyItemWith(const VaultItem& item, const ItemChanges& c) {
    VaultItem out = item;
    if (c.name)
        out.name = *c.name;
    out.folderId = c.folderId.applyTo(item.folderId);
    if (c.favorite)
        out.favorite = *c.favorite;
    if (c.reprompt)
        out.reprompt = *c.reprompt;
    out.notes = c.notes.applyTo(item.notes);
    if (c.fields)
        out.fields = *c.fields;
    if (c.tags)
        out.tags = *c.tags;
    if (c.login)
        out.login = c.login;
    if (c.card)
        out.card = c.card;
    if (c.identity)
        out.identity = c.identity;
    if (c.sshKey)
        out.sshKey = c.sshKey;
    out.deletedDate = c.deletedDate.applyTo(item.deletedDate);
    return out;
}

VaultItemSummary copySummaryWith(const VaultItemSummary& summary, const SummaryChanges& c) {
    VaultItemSummary out = summary;
    if (c.favorite)
        out.favorite = *c.favorite;
    out.deletedDate = c.deletedDate.applyTo(summary.deletedDate);
    return out;
}

VaultItemSummary summarizeItem(const VaultItem& item) {
    VaultItemSummary s;
    s.id = item.id;
    s.type = item.type;
    s.name = item.name;
    s.folderId = item.folderId;
    s.organizationId = item.organizationId;
    s.collectionIds = item.collectionIds;
    s.favorite = item.favorite;
    s.reprompt = item.reprompt;
    s.revisionDate = item.revisionDate;
    s.deletedDate = item.deletedDate;
    s.tags = item.tags;
    if (item.login) {
        if (!item.login->uris.isEmpty()) {
            s.firstUri = item.login->uris.first();
        }
        s.hasPassword = item.login->password && !item.login->password->isEmpty();
        s.hasUsername = item.login->username && !item.login->username->isEmpty();
    }
    return s;
}

} // namespace kelvory
