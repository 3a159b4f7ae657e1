#pragma once

#include "core/cipher_request.h"
#include "core/vault_item.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace kelvory {

// The repository's in-memory caches, keyed by server id. The server's encrypted copies are
// kept apart from what was decrypted from them, so a lock can drop every decrypted value and
// keep the copies. A sync builds its set aside and swaps it in whole (replaceItems), so a
// reader between two awaits never meets a set that is half built or half emptied.
class VaultCaches {
public:
    struct Item {
        VaultItem item;
        QString revisionDate;
    };
    struct Folder {
        VaultFolder folder;
        QString revisionDate;
    };
    struct Summary {
        QString revisionDate;
        VaultItemSummary summary;
    };

    QHash<QString, CachedCipher> ciphers;        // encrypted: the server's copy and its raw object
    QHash<QString, Item> items;                  // decrypted
    QHash<QString, Summary> summaries;           // decrypted
    QHash<QString, Folder> folders;              // decrypted names
    QHash<QString, VaultCollection> collections; // decrypted names

    // The item's decrypted forms go; its server copy stays.
    void dropItem(const QString& id) {
        items.remove(id);
        summaries.remove(id);
    }

    // Everything decrypted goes; the server's encrypted copies stay.
    void dropDecrypted() {
        items.clear();
        summaries.clear();
        folders.clear();
        collections.clear();
    }

    void clear() {
        dropDecrypted();
        ciphers.clear();
    }

    // Installs the copies and summaries of one sync at once. Decrypted items survive only for
    // ids still listed whose copy did not change (`changed`); the rest go with their copies.
    void replaceItems(QHash<QString, CachedCipher> nextCiphers, QHash<QString, Summary> nextSummaries,
                      const QSet<QString>& changed) {
        for (auto it = items.begin(); it != items.end();) {
            const bool keep = nextCiphers.contains(it.key()) && !changed.contains(it.key());
            it = keep ? std::next(it) : items.erase(it);
        }
        ciphers = std::move(nextCiphers);
        summaries = std::move(nextSummaries);
    }
};

} // namespace kelvory
