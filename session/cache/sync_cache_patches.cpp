/*
 * Brings the locally cached sync reply into line with edits to ciphers, folders and collections.
 * Two entry points are coroutines that build a mutator and hand it to modifySyncCache through
 * patchLogged, which logs a standard exception instead of passing it on. The other four only build
 * and return a mutator, and nothing changes until the caller runs it on a reply. Keys are tried in
 * two spellings: edits by a set of cipher ids work on the first list found, while folder and
 * collection edits go through both.
 */
#include "session/cache/sync_cache_patches.h"

#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/json_reader.h"
#include "platform/log.h"

namespace kelvory {

namespace {

constexpr JsonReader kReadCache("invalid_sync_cache");

// The text form of an id as the cached reply holds it: a text as it is, a number in decimal.
std::optional<QString> idText(const CacheJson& v) {
    if (v.is_string()) {
        return codec::utf8Text(v.get_ref<const std::string&>());
    }
    // Integers are tested before the wider number case, which accepts them too. QString::number on
    // a double keeps six significant digits, so 1234567 would become "1.23457e+06" there and match
    // no id.
    if (v.is_number_integer()) {
        return QString::number(v.get<std::int64_t>());
    }
    if (v.is_number()) {
        return QString::number(v.get<double>());
    }
    return std::nullopt;
}

// The cipher list of a reply ("Ciphers", else "ciphers"), or null when it has none.
CacheJson* cipherList(CacheJson& reply) {
    for (const char* key : {"Ciphers", "ciphers"}) {
        auto it = reply.find(key);
        // A "Ciphers" value that is not a list does not end the search; "ciphers" still gets its
        // turn. The returned pointer refers into the reply, so edits through it change the reply
        // itself.
        if (it != reply.end() && it->is_array()) {
            return &*it;
        }
    }
    return nullptr;
}

// "Id", else "id", as a text; other values (null, numbers) match nothing.
std::optional<QString> cipherId(const CacheJson& cipher) {
    kReadCache.object(cipher, "ciphers");
    for (const char* key : {"Id", "id"}) {
        auto it = cipher.find(key);
        if (it != cipher.end()) {
            // The first key present decides. With a number under "Id" and a text under "id", the
            // result is empty and "id" is not looked at.
            return it->is_string()
                       ? std::optional<QString>(codec::utf8Text(it->get_ref<const std::string&>()))
                       : std::nullopt;
        }
    }
    return std::nullopt;
}

// The mutator and the label are taken by value because the coroutine keeps them across its
// suspension; db is a reference and must outlive the task.
QCoro::Task<> patchLogged(LocalDatabase& db, std::function<bool(CacheJson&)> mutator, QString what) {
    try {
        // The await has to stay inside the try, since a failure of the database task surfaces here
        // and not where the task is created.
        co_await db.modifySyncCache(std::move(mutator), false);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VaultRepo"), what + QStringLiteral(" failed: ") + errorText(e));
    }
}

// Calls fn on every element that is an object of every list under the keys, in key order.
template <typename F>
void forEachCipherObject(CacheJson& reply, std::initializer_list<const char*> keys, F fn) {
    for (const char* key : keys) {
        auto it = reply.find(key);
        if (it == reply.end() || !it->is_array()) {
            continue;
        }
        for (auto& cipher : *it) {
            if (cipher.is_object()) {
                fn(cipher);
            }
        }
    }
}

// Removes every object element of reply[key] (for each key holding a list) whose "Id" or
// "id" reads as the id.
void removeById(CacheJson& reply, std::initializer_list<const char*> keys, const QString& id) {
    for (const char* key : keys) {
        auto it = reply.find(key);
        if (it == reply.end() || !it->is_array()) {
            continue;
        }
        // Survivors are moved into a fresh list, which avoids erasing while iterating. An element
        // is moved only after its ids have been compared, because a moved-from element no longer
        // holds them.
        CacheJson kept = CacheJson::array();
        for (auto& element : *it) {
            bool match = false;
            if (element.is_object()) {
                for (const char* idKey : {"Id", "id"}) {
                    auto idIt = element.find(idKey);
                    // Either spelling may match, and idText also reads numbers, so an element with
                    // the id 42 is removed for "42". An id that has no text form gives an empty
                    // optional, which equals no id.
                    match = match || (idIt != element.end() && idText(*idIt) == id);
                }
            }
            if (!match) {
                kept.push_back(std::move(element));
            }
        }
        *it = std::move(kept);
    }
}

} // namespace

QCoro::Task<> patchSyncCacheCiphers(LocalDatabase& db, QSet<QString> ids,
                                    std::optional<QString> deletedDate) {
    if (ids.isEmpty()) {
        co_return;
    }
    // The mutator owns copies of the ids and the date, so it does not depend on this coroutine's
    // parameters.
    auto mutator = [ids, deletedDate](CacheJson& reply) {
        CacheJson* list = cipherList(reply);
        if (!list) {
            return false;
        }
        const CacheJson value = deletedDate ? CacheJson(deletedDate->toStdString()) : CacheJson(nullptr);
        for (auto& cipher : *list) {
            const auto id = cipherId(cipher);
            if (id && ids.contains(*id)) {
                cipher[cipher.contains("DeletedDate") ? "DeletedDate" : "deletedDate"] = value;
            }
        }
        // The result is true as soon as a list exists, even when no cipher in it matched.
        return true;
    };
    co_await patchLogged(db, std::move(mutator), QStringLiteral("_patchSyncCacheCiphers"));
}

QCoro::Task<> removeFromSyncCache(LocalDatabase& db, QSet<QString> ids) {
    if (ids.isEmpty()) {
        co_return;
    }
    auto mutator = [ids](CacheJson& reply) {
        CacheJson* list = cipherList(reply);
        if (!list) {
            return false;
        }
        CacheJson kept = CacheJson::array();
        for (auto& cipher : *list) {
            const auto id = cipherId(cipher);
            // A cipher without a text id is kept, because it cannot be tied to any of the ids.
            if (!(id && ids.contains(*id))) {
                kept.push_back(std::move(cipher));
            }
        }
        *list = std::move(kept);
        return true;
    };
    co_await patchLogged(db, std::move(mutator), QStringLiteral("_removeFromSyncCache"));
}

std::function<void(CacheJson&)> removeCachedFolder(QString id) {
    // The id is captured by value because the returned function outlives this call.
    return [id](CacheJson& reply) { removeById(reply, {"Folders", "folders"}, id); };
}

std::function<void(CacheJson&)> removeCachedCollection(QString id) {
    return [id](CacheJson& reply) { removeById(reply, {"Collections", "collections"}, id); };
}

std::function<void(CacheJson&)> clearCachedCipherFolder(QString id) {
    return [id](CacheJson& reply) {
        forEachCipherObject(reply, {"ciphers", "Ciphers"}, [&](CacheJson& cipher) {
            for (const char* folderKey : {"FolderId", "folderId"}) {
                auto f = cipher.find(folderKey);
                // The key stays and its value becomes null. Both spellings are checked, so a
                // cipher that carries the folder under each of them loses both references.
                if (f != cipher.end() && idText(*f) == id) {
                    *f = nullptr;
                }
            }
        });
    };
}

std::function<void(CacheJson&)> dropCachedCipherCollection(QString id) {
    return [id](CacheJson& reply) {
        forEachCipherObject(reply, {"Ciphers", "ciphers"}, [&](CacheJson& cipher) {
            for (const char* listKey : {"CollectionIds", "collectionIds"}) {
                auto l = cipher.find(listKey);
                if (l == cipher.end() || !l->is_array()) {
                    continue;
                }
                CacheJson kept = CacheJson::array();
                for (auto& entry : *l) {
                    // Entries with no text form compare unequal to the id and are kept. For the id
                    // "a", the list ["a", "b", null] becomes ["b", null].
                    if (idText(entry) != id) {
                        kept.push_back(std::move(entry));
                    }
                }
                *l = std::move(kept);
            }
        });
    };
}

} // namespace kelvory
