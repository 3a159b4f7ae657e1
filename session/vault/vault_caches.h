#pragma once

#include "core/cipher_request.h"
#include "core/sync_cipher.h"
#include "core/vault_item.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <string_view>

namespace kelvory {

// A cipher object's text: a span of the reply it came in, which every cipher of that reply
// shares (the reply is held once, in UTF-8), or an answer of its own. Workers read the object
// again from here when they need it, so no parsed tree of the reply is kept.
struct CipherText {
    QByteArray buffer;
    qsizetype offset = 0;
    qsizetype length = 0;

    static CipherText whole(QByteArray text) {
        const qsizetype size = text.size();
        return {std::move(text), 0, size};
    }
    std::string_view view() const { return {buffer.constData() + offset, static_cast<std::size_t>(length)}; }
    // How many bytes from view().data() on lie in the buffer: the rest of the reply serves a
    // JSON reader as its padding, so an object is read where it is, not from a copy.
    std::size_t readable() const {
        const qsizetype spare = buffer.capacity() - buffer.size();
        return static_cast<std::size_t>(buffer.size() - offset + std::max<qsizetype>(0, spare - 1));
    }
    // The object as the background path and the request builder take it. Throws AppError
    // "json_invalid" and the like.
    OrderedJson parse() const;
};

// The server's copy of one item, compact: what tells copies apart (id, revision) and the
// text it was read from. The encrypted strings stay in that text, in UTF-8, once; the full
// record is read again from it whenever one item needs it (a detail, an edit), and by the
// workers that decrypt.
struct StoredCipher {
    QString id;
    QString revisionDate;
    CipherText text;

    static StoredCipher of(const SyncCipher& cipher, CipherText text) {
        return {cipher.id, cipher.revisionDate, std::move(text)};
    }
    // The record, read again from the text. Throws AppError as readSyncCipher.
    SyncCipher cipher() const;
    // The form the request builder takes, with the object read again from its text.
    CachedCipher cached() const { return {cipher(), text.parse()}; }
};

// The repository's in-memory caches, keyed by server id. The server's encrypted copies are
// kept apart from what was decrypted from them, so one item's decrypted forms can go while its
// copy stays. A sync builds its set aside and swaps it in whole (replaceItems), so a reader
// between two awaits never meets a set that is half built or half emptied.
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

    using Summaries = QHash<QString, Summary>;

    // A first load's summaries as its list holds them: the summary of the id at places[id]
    // is list[place], summarised at revisions[place]. No copy of each summary is made (a
    // 50,000-item table of copies took 19 MiB beside the list).
    struct ListedSummaries {
        QList<VaultItemSummary> list;
        QStringList revisions;
        QHash<QString, qsizetype> places;
    };

    // What a sync's plan reads of the summaries: a copy that shares them, for a worker.
    class SummaryLookup {
    public:
        SummaryLookup() = default;
        SummaryLookup(Summaries table, ListedSummaries listed)
            : m_table(std::move(table)), m_listed(std::move(listed)) {}
        bool isEmpty() const { return m_table.isEmpty() && m_listed.places.isEmpty(); }
        // The table's own summary wins over the listed one.
        std::optional<Summary> find(const QString& id) const {
            if (const auto it = m_table.constFind(id); it != m_table.constEnd()) {
                return *it;
            }
            if (const auto at = m_listed.places.constFind(id); at != m_listed.places.constEnd()) {
                return Summary{m_listed.revisions[*at], m_listed.list[*at]};
            }
            return std::nullopt;
        }

    private:
        friend class VaultCaches;
        Summaries m_table;
        ListedSummaries m_listed;
    };

    QHash<QString, StoredCipher> ciphers;        // encrypted: the server's copy and its text
    QHash<QString, Item> items;                  // decrypted
    QHash<QString, Folder> folders;              // decrypted names
    QHash<QString, VaultCollection> collections; // decrypted names

    // The summaries by id, decrypted.
    const SummaryLookup& summaries() const { return m_summaries; }
    std::optional<Summary> summaryOf(const QString& id) const { return m_summaries.find(id); }
    void setSummary(const QString& id, Summary summary) {
        m_summaries.m_table.insert(id, std::move(summary));
    }

    // The item's decrypted forms go; its server copy stays.
    void dropItem(const QString& id) {
        items.remove(id);
        m_summaries.m_table.remove(id);
        m_summaries.m_listed.places.remove(id);
    }

    // Everything decrypted goes, its memory with it; the server's encrypted copies stay.
    void dropDecrypted() {
        items = {};
        m_summaries = {};
        folders = {};
        collections = {};
    }

    void clear() {
        dropDecrypted();
        ciphers = {};
    }

    // Installs the copies and summaries of one sync at once. Decrypted items survive only for
    // ids still listed whose copy did not change (`changed`); the rest go with their copies.
    void replaceItems(QHash<QString, StoredCipher> nextCiphers, Summaries nextSummaries,
                      const QSet<QString>& changed) {
        for (auto it = items.begin(); it != items.end();) {
            const bool keep = nextCiphers.contains(it.key()) && !changed.contains(it.key());
            it = keep ? std::next(it) : items.erase(it);
        }
        ciphers = std::move(nextCiphers);
        m_summaries = SummaryLookup(std::move(nextSummaries), {});
    }
    // The same when nothing was summarised before, so every copy counts as changed; the
    // summaries in a table, or as the sync's list holds them.
    void replaceAllItems(QHash<QString, StoredCipher> nextCiphers, Summaries table,
                         ListedSummaries listed = {}) {
        items = {};
        ciphers = std::move(nextCiphers);
        m_summaries = SummaryLookup(std::move(table), std::move(listed));
    }

private:
    SummaryLookup m_summaries;
};

} // namespace kelvory
