#include "session/vault/sync_assembly.h"

#include "core/cipher_batch_decryption.h"
#include "platform/bounded_json.h"
#include "platform/log.h"
#include "session/vault/entry_assembly.h"
#include "session/vault/queued_edit.h"
#include "session/vault/vault_repo.h"

#include <QCoroFuture>

// The list and items assembled from a sync's copies, and the copies laid over them.

namespace kelvory {

namespace {

// Whether a copy of this revision may stand for one of that revision: not when it is older.
// A revision that does not read says nothing, and the acknowledged copy counts.
bool notOlder(const QString& revision, const QString& than) {
    const std::optional<DateTime> a = DateTime::parseIso8601(revision);
    const std::optional<DateTime> b = DateTime::parseIso8601(than);
    return !a || !b || a->microsSinceEpoch() >= b->microsSinceEpoch();
}

} // namespace

// The acknowledged copies laid over the cached reply: each takes the place of the reply's copy
// of its record, or joins the list. A copy older than the reply's is left out (another device
// changed the record later, and the reply saw it). A copy that does not read is logged and
// left out.
void SyncAssembly::layAcknowledgedOver(ParsedReply& parsed, const AcknowledgedCopies& copies) {
    if (!copies.ciphers.empty()) {
        QHash<QString, std::size_t> places;
        places.reserve(static_cast<qsizetype>(parsed.ciphers.size()));
        for (std::size_t i = 0; i < parsed.ciphers.size(); ++i) {
            places.insert(parsed.ciphers[i].id, i);
        }
        for (const QByteArray& text : copies.ciphers) {
            try {
                const SyncCipher cipher =
                    readSyncCipher(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
                StoredCipher copy = StoredCipher::of(cipher, CipherText::whole(text));
                const auto place = places.constFind(copy.id);
                if (place == places.constEnd()) {
                    places.insert(copy.id, parsed.ciphers.size());
                    parsed.ciphers.push_back(std::move(copy));
                } else if (notOlder(copy.revisionDate, parsed.ciphers[*place].revisionDate)) {
                    parsed.ciphers[*place] = std::move(copy);
                }
            } catch (const std::exception& e) {
                logLine(QStringLiteral("VaultRepo"),
                        QStringLiteral("acknowledged copy not read: ") + errorText(e));
            }
        }
    }
    if (!copies.folders.empty()) {
        try {
            // Read as the folders of a reply are, both key spellings included.
            OrderedJson reply = OrderedJson::object();
            reply["profile"] = OrderedJson::object();
            reply["folders"] = OrderedJson::array();
            for (const QByteArray& text : copies.folders) {
                reply["folders"].push_back(parseBoundedOrderedJson(
                    std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
            }
            QList<SyncFolder>& folders = parsed.response.folders;
            for (const SyncFolder& folder : parseSyncResponse(reply).folders) {
                const auto known = std::find_if(folders.begin(), folders.end(),
                                                [&](const SyncFolder& f) { return f.id == folder.id; });
                if (known == folders.end()) {
                    folders.append(folder);
                } else if (notOlder(folder.revisionDate, known->revisionDate)) {
                    *known = folder;
                }
            }
        } catch (const std::exception& e) {
            logLine(QStringLiteral("VaultRepo"),
                    QStringLiteral("acknowledged folders not read: ") + errorText(e));
        }
    }
}

void SyncAssembly::layRepliesOver(std::vector<StoredCipher>& ciphers,
                                  const std::vector<StoredCipher>& answers) {
    if (answers.empty()) {
        return;
    }
    QHash<QString, std::size_t> places;
    for (std::size_t i = 0; i < ciphers.size(); ++i) {
        places.insert(ciphers[i].id, i);
    }
    for (const StoredCipher& answer : answers) {
        const auto place = places.constFind(answer.id);
        if (place != places.constEnd()) {
            ciphers[*place] = answer;
        }
    }
}

void SyncAssembly::layQueuedEditsOver(std::vector<StoredCipher>& ciphers,
                                      const QList<WriteQueueEntry>& queued) {
    if (queued.isEmpty()) {
        return;
    }
    QHash<QString, std::size_t> places;
    for (std::size_t i = 0; i < ciphers.size(); ++i) {
        places.insert(ciphers[i].id, i);
    }
    // Shown as the replay would send them: the changed fields over the copy the cache holds,
    // sealed as the server would keep them. An edit that cannot be built yet shows the copy.
    for (const WriteQueueEntry& entry : queued) {
        const auto place = places.constFind(entry.cipherId);
        const auto changed = entry.payload.find("changed");
        if (entry.action != QLatin1String("edit") || place == places.constEnd() ||
            changed == entry.payload.end() || !changed->is_object()) {
            continue;
        }
        StoredCipher& copy = ciphers[*place];
        try {
            const CachedCipher cached = copy.cached();
            const std::optional<VaultItem> current = m_repo.m_crypto->decryptCipher(cached.cipher);
            if (!current) {
                continue;
            }
            const OrderedJson request =
                buildCipherRequest(withChangesOver(*current, *changed), false,
                                   {&cached, std::nullopt, m_repo.m_clock->now()}, *m_repo.m_crypto);
            copy = copyWithRequest(copy, request);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("VaultRepo"),
                    QStringLiteral("queued edit not shown over %1: %2").arg(entry.cipherId, errorText(e)));
        }
    }
}

QList<VaultFolder> SyncAssembly::decryptFolders(const QList<SyncFolder>& folders) {
    QList<VaultFolder> out;
    QSet<QString> ids;
    for (const auto& f : folders) {
        ids.insert(f.id);
        const auto cached = m_repo.m_caches.folders.constFind(f.id);
        if (cached != m_repo.m_caches.folders.constEnd() && cached->revisionDate == f.revisionDate) {
            out << cached->folder;
            continue;
        }
        try {
            VaultFolder folder{f.id, m_repo.m_crypto->decryptString(f.name).value_or(f.id)};
            m_repo.m_caches.folders.insert(f.id, {folder, f.revisionDate});
            out << folder;
        } catch (const std::exception& e) {
            logLine(QStringLiteral("Vault"),
                    QStringLiteral("folder decrypt error %1: %2").arg(f.id, errorText(e)));
        }
    }
    for (auto it = m_repo.m_caches.folders.begin(); it != m_repo.m_caches.folders.end();) {
        it = ids.contains(it.key()) ? std::next(it) : m_repo.m_caches.folders.erase(it);
    }
    return out;
}

QList<VaultCollection> SyncAssembly::decryptCollections(const QList<SyncCollection>& collections) {
    QList<VaultCollection> out;
    for (const auto& c : collections) {
        const auto cached = m_repo.m_caches.collections.constFind(c.id);
        if (cached != m_repo.m_caches.collections.constEnd()) {
            out << *cached;
            continue;
        }
        try {
            VaultCollection collection{
                c.id, m_repo.m_crypto->decryptWithOrgKey(c.name, c.organizationId).value_or(c.id),
                c.organizationId};
            m_repo.m_caches.collections.insert(c.id, collection);
            out << collection;
        } catch (const std::exception& e) {
            logLine(QStringLiteral("Vault"),
                    QStringLiteral("collection decrypt error %1: %2").arg(c.id, errorText(e)));
        }
    }
    return out;
}

QCoro::Task<QList<VaultItemSummary>> SyncAssembly::buildEntries(std::vector<StoredCipher> ciphers) {
    BuiltEntries built = co_await buildEntriesWithKeys(std::move(ciphers));
    co_return std::move(built.entries);
}

QCoro::Task<SyncAssembly::BuiltEntries>
SyncAssembly::buildEntriesWithKeys(std::vector<StoredCipher> ciphers) {
    QPointer<VaultRepo> guard(&m_repo);
    const quint64 generation = m_repo.m_generation;
    const StoredCipherList all = std::make_shared<const std::vector<StoredCipher>>(std::move(ciphers));
    // The new set is built aside and swapped in at the end: until then every reader (a change,
    // a detail, the background decryption) keeps finding the last sync's copies.
    const bool fresh = m_repo.m_caches.summaries().isEmpty();
    QFuture<EntriesPlanPtr> planning = startEntriesPlan(all, m_repo.m_caches.summaries());
    auto snapshot = all->empty() ? std::nullopt : m_repo.m_crypto->workerKeySnapshot();
    std::optional<QCoro::Task<CipherDecryptor::Summaries>> summarizing;
    if (fresh && snapshot) {
        WorkerKeySnapshot keys = std::move(*snapshot);
        snapshot.reset();
        CipherDecryptor::WorkList work = all;
        // With nothing decrypted yet, every item is decrypted with its summary: one pass over
        // every text, the list shown with every item, and no fill after it.
        auto shared = std::make_shared<SharedWorkerKeys>(std::move(keys));
        m_repo.keepLiveKeys(shared); // a lock wipes them: the slices not started yet decrypt nothing
        summarizing.emplace(CipherDecryptor::decryptWhole(std::move(shared), std::move(work)));
    }
    const EntriesPlanPtr plan = co_await planning;
    requireRepository(guard);
    CipherDecryptor::Summaries made;
    if (summarizing) {
        made = co_await *summarizing;
        requireRepository(guard);
    } else if (snapshot && !plan->marked.empty()) {
        WorkerKeySnapshot keys = std::move(*snapshot);
        snapshot.reset();
        CipherDecryptor::WorkList work = plan->work;
        made = co_await CipherDecryptor::summarize(std::move(keys), std::move(work));
        requireRepository(guard);
    }
    if (snapshot) {
        snapshot->wipe();
    }
    m_repo.requireGeneration(generation);
    QHash<QString, VaultCaches::Item> decrypted;
    if (!plan->marked.empty() && !made) {
        // A locked key store gives no snapshot; this path decrypts on the UI thread.
        for (const std::size_t i : plan->marked) {
            const StoredCipher& stored = (*all)[i];
            try {
                if (const auto item = m_repo.m_crypto->decryptCipher(stored.cipher())) {
                    decrypted.insert(stored.id, {*item, stored.revisionDate});
                    plan->summaries.insert(stored.id, {stored.revisionDate, summarizeItem(*item)});
                }
            } catch (const std::exception& e) {
                logLine(QStringLiteral("Vault"),
                        QStringLiteral("cipher read error %1: %2").arg(stored.id, errorText(e)));
            }
        }
    }
    QFuture<EntriesPlanPtr> assembling = startEntriesAssembly(plan, all, made);
    const EntriesPlanPtr done = co_await assembling;
    requireRepository(guard);
    m_repo.requireGeneration(generation);
    if (done->listed) {
        m_repo.m_caches.replaceAllItems(std::move(done->ciphers), {},
                                        {done->entries, std::move(done->revisions), std::move(done->places)});
    } else if (fresh) {
        m_repo.m_caches.replaceAllItems(std::move(done->ciphers), std::move(done->summaries));
    } else {
        m_repo.m_caches.replaceItems(std::move(done->ciphers), std::move(done->summaries), done->changed);
    }
    m_repo.m_caches.items.insert(decrypted);
    co_return BuiltEntries{std::move(done->entries), std::move(done->keys), std::move(done->maps),
                           std::move(done->activeOrder)};
}

} // namespace kelvory
