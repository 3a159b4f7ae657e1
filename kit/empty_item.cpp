/*
 * Builds a blank vault item and fills in the one part that matches its type.
 */
#include "kit/empty_item.h"

namespace kelvory {

VaultItem emptyItemOfType(CipherType type, std::optional<QString> folderId) {
    VaultItem item;
    item.type = type;
    item.folderId = std::move(folderId);
    item.revisionDate = DateTime::localFromFields(1970, 1, 1);
    // There is no default case: a type added to the enum gets no part until it has a case here.
    switch (type) {
    case CipherType::login:
        item.login = ItemLogin{};
        break;
    case CipherType::card:
        item.card = ItemCard{};
        break;
    case CipherType::identity:
        item.identity = ItemIdentity{};
        break;
    case CipherType::sshKey:
        item.sshKey = ItemSshKey{};
        break;
    case CipherType::secureNote:
        break;
    }
    return item;
}

} // namespace kelvory
