#pragma once

#include "platform/in_parts.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvory {

// An immutable map from text keys to values that shares structure between versions: a
// change copies only the path to the changed key (a hash trie with 32-way nodes), so a
// vault state can gain one decrypted item without copying the items it already holds.
// Iteration by values() follows insertion order; replacing a key keeps its position.
template <typename V> class PersistentMap {
    struct Leaf {
        std::size_t hash;
        std::uint64_t seq;
        QString key;
        V value;
    };
    struct Node;
    using LeafPtr = std::shared_ptr<const Leaf>;
    using NodePtr = std::shared_ptr<const Node>;
    struct Slot {
        LeafPtr leaf; // exactly one of the two is set
        NodePtr node;
    };
    struct Node {
        std::uint64_t batch = 0; // the insertAll call that made it, while that call runs
        std::uint32_t bitmap = 0;
        std::vector<Slot> children;  // branch node: one per set bit, in bit order
        std::vector<LeafPtr> bucket; // collision node, when the hash bits are used up
    };

    static constexpr int kBits = 5;
    static constexpr std::size_t kEntriesPerPart = 4096;
    static constexpr int kMaxShift = static_cast<int>(sizeof(std::size_t) * 8);

public:
    PersistentMap() = default;

    std::size_t size() const noexcept { return m_size; }
    // The very same map (a copy of it, not a map that only holds the same values).
    bool isSharedWith(const PersistentMap& other) const noexcept {
        return m_root == other.m_root && m_size == other.m_size;
    }
    bool isEmpty() const noexcept { return m_size == 0; }

    const V* find(const QString& key) const {
        const std::size_t h = qHash(key);
        const Node* n = m_root.get();
        int shift = 0;
        while (n) {
            if (shift >= kMaxShift) {
                for (const auto& l : n->bucket) {
                    if (l->key == key) {
                        return &l->value;
                    }
                }
                return nullptr;
            }
            const std::uint32_t bit = 1u << ((h >> shift) & 31u);
            if (!(n->bitmap & bit)) {
                return nullptr;
            }
            const Slot& s = n->children[index(n->bitmap, bit)];
            if (s.leaf) {
                return s.leaf->key == key ? &s.leaf->value : nullptr;
            }
            n = s.node.get();
            shift += kBits;
        }
        return nullptr;
    }

    bool contains(const QString& key) const { return find(key) != nullptr; }

    std::optional<V> value(const QString& key) const {
        const V* v = find(key);
        return v ? std::optional<V>(*v) : std::nullopt;
    }

    // A new map with the key set to the value.
    PersistentMap insert(const QString& key, V value) const {
        PersistentMap out(*this);
        bool added = false;
        const std::size_t h = qHash(key);
        out.m_root = insertAt(m_root, 0, h, key, made(h, key, value), out.m_nextSeq, added);
        if (added) {
            ++out.m_size;
            ++out.m_nextSeq;
        }
        return out;
    }

    // A key and its value made into the map's storage ahead, on any thread: inserting it then
    // links it in without touching the value, so a large value is written where it was made
    // (a worker) and never again on the thread that publishes the map. Used up by insertAll.
    class Prepared {
    public:
        Prepared() = default;
        const QString& key() const { return m_leaf->key; }
        const V& value() const { return m_leaf->value; }

    private:
        friend class PersistentMap;
        std::shared_ptr<Leaf> m_leaf;
    };
    static Prepared prepare(QString key, V value) {
        Prepared p;
        const std::size_t h = qHash(key);
        p.m_leaf = std::make_shared<Leaf>(Leaf{h, 0, std::move(key), std::move(value)});
        return p;
    }

    // A new map with every key of `entries` set to its value, in their order: one insert
    // after the other, except that the nodes made during this call are changed in place, so a
    // large batch copies each node of the old map at most once.
    PersistentMap insertAll(std::vector<std::pair<QString, V>> entries) const {
        PersistentMap out(*this);
        Fresh fresh{nextBatch()};
        for (auto& [key, value] : entries) {
            bool added = false;
            const std::size_t h = qHash(key);
            out.m_root = insertAt(out.m_root, 0, h, key, made(h, key, value), out.m_nextSeq, added, &fresh);
            if (added) {
                ++out.m_size;
                ++out.m_nextSeq;
            }
        }
        return out;
    }

    // The map an empty one's insertAll(entries) gives, built in parts at once for a large list
    // (builtInParts).
    static PersistentMap ofAll(std::vector<std::pair<QString, V>> entries) {
        std::vector<std::size_t> hashes(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            hashes[i] = qHash(entries[i].first);
        }
        return builtInParts(
            hashes, [&](std::size_t i) -> const QString& { return entries[i].first; },
            [&](std::size_t i) { return made(hashes[i], entries[i].first, entries[i].second); });
    }

    // The same with prepared entries, each of which belongs to the new map from then on.
    static PersistentMap ofPrepared(std::vector<Prepared> entries) {
        std::vector<std::size_t> hashes(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            hashes[i] = entries[i].m_leaf->hash;
        }
        return builtInParts(
            hashes, [&](std::size_t i) -> const QString& { return entries[i].m_leaf->key; },
            [&](std::size_t i) { return linked(entries[i].m_leaf); });
    }

    // The same with prepared entries, each of which belongs to the new map from then on.
    PersistentMap insertAll(std::vector<Prepared> entries) const {
        PersistentMap out(*this);
        Fresh fresh{nextBatch()};
        for (Prepared& p : entries) {
            bool added = false;
            const std::size_t h = p.m_leaf->hash;
            const QString key = p.m_leaf->key;
            out.m_root = insertAt(out.m_root, 0, h, key, linked(p.m_leaf), out.m_nextSeq, added, &fresh);
            if (added) {
                ++out.m_size;
                ++out.m_nextSeq;
            }
        }
        return out;
    }

    // A new map without the key.
    PersistentMap remove(const QString& key) const {
        if (!contains(key)) {
            return *this;
        }
        PersistentMap out(*this);
        out.m_root = removeAt(m_root, 0, qHash(key), key);
        --out.m_size;
        return out;
    }

    // Values in insertion order.
    std::vector<V> values() const {
        std::vector<V> out;
        out.reserve(m_size);
        forEachValue([&](const V& value) { out.push_back(value); });
        return out;
    }

    // fn(value) for each value in insertion order, none of them copied: a whole vault's items
    // copied into a list took as much memory again as the items themselves.
    template <typename F> void forEachValue(F&& fn) const {
        for (const Leaf* l : leavesInOrder()) {
            fn(l->value);
        }
    }

    std::vector<QString> keys() const {
        std::vector<QString> out;
        out.reserve(m_size);
        for (const Leaf* l : leavesInOrder()) {
            out.push_back(l->key);
        }
        return out;
    }

    // The keys whose value this map holds apart from `older`: added, or set again since. A
    // part both maps share is skipped unread, so the cost follows the change, not the size.
    std::vector<QString> keysChangedSince(const PersistentMap& older) const {
        std::vector<QString> out;
        changedBetween(older.m_root.get(), m_root.get(), out);
        return out;
    }

private:
    static int index(std::uint32_t bitmap, std::uint32_t bit) {
        return __builtin_popcount(bitmap & (bit - 1));
    }

    // The batch under way: the nodes it made carry its number, and no other map shares them
    // yet. Numbers are never reused, so a node of a finished batch never passes as fresh.
    struct Fresh {
        std::uint64_t batch;
    };

    static std::uint64_t nextBatch() {
        static std::atomic<std::uint64_t> batches{0};
        return ++batches;
    }

    // The leaf of a value, made when its place is found, with the order number it is given.
    static auto made(std::size_t h, const QString& key, V& value) {
        return [h, &key, &value](std::uint64_t seq) {
            return std::make_shared<const Leaf>(Leaf{h, seq, key, std::move(value)});
        };
    }

    // A prepared leaf linked in with the order number it is given: not shared yet, this map
    // is its first.
    static auto linked(std::shared_ptr<Leaf>& leaf) {
        return [&leaf](std::uint64_t seq) {
            leaf->seq = seq;
            return LeafPtr(std::move(leaf));
        };
    }

    // The map an empty one's inserts of entries 0..n-1 give, built in parts: the keys fall
    // into the root's slots by their hashes, and each slot is built apart as the inserts one
    // after the other would build it (50,000 keys took one thread 55 to 75 ms).
    template <typename KeyOf, typename LeafOf>
    static PersistentMap builtInParts(const std::vector<std::size_t>& hashes, KeyOf keyOf, LeafOf leafOf) {
        constexpr std::uint32_t kSlots = 1u << kBits;
        std::array<std::vector<std::size_t>, kSlots> inSlot;
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            inSlot[hashes[i] & (kSlots - 1)].push_back(i);
        }
        std::array<NodePtr, kSlots> built;
        std::array<std::size_t, kSlots> added{};
        const std::size_t parts = partsFor(hashes.size(), kEntriesPerPart);
        const std::vector<std::size_t> slotBounds = partBounds(kSlots, parts);
        inParts(parts, [&](std::size_t part) {
            for (std::size_t slot = slotBounds[part]; slot < slotBounds[part + 1]; ++slot) {
                // A root of this slot alone: the inserts find the same places as in the whole map.
                Fresh fresh{nextBatch()};
                for (const std::size_t i : inSlot[slot]) {
                    bool one = false;
                    // Order numbers are the entries' places: they follow the insertion order.
                    built[slot] = insertAt(built[slot], 0, hashes[i], keyOf(i), leafOf(i), i, one, &fresh);
                    added[slot] += one ? 1 : 0;
                }
            }
        });
        PersistentMap out;
        auto root = std::make_shared<Node>();
        for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
            if (built[slot]) {
                root->bitmap |= 1u << slot;
                root->children.push_back(std::move(built[slot]->children.front()));
                out.m_size += added[slot];
            }
        }
        if (out.m_size > 0) {
            out.m_root = std::move(root);
        }
        out.m_nextSeq = hashes.size();
        return out;
    }

    // Without `fresh` every node on the path is copied; with it, a node the batch made is
    // changed in place (it was made mutable, so the cast is sound). `leafFor(seq)` gives the
    // key's leaf, called once.
    template <typename MakeLeaf>
    static NodePtr insertAt(const NodePtr& node, int shift, std::size_t h, const QString& key,
                            MakeLeaf&& leafFor, std::uint64_t seq, bool& added, Fresh* fresh = nullptr) {
        std::shared_ptr<Node> n;
        if (fresh && node && node->batch == fresh->batch) {
            n = std::const_pointer_cast<Node>(node);
        } else {
            n = node ? std::make_shared<Node>(*node) : std::make_shared<Node>();
            n->batch = fresh ? fresh->batch : 0;
        }
        if (shift >= kMaxShift) {
            for (auto& l : n->bucket) {
                if (l->key == key) {
                    l = leafFor(l->seq); // a replaced value keeps its place in the order
                    return n;
                }
            }
            n->bucket.push_back(leafFor(seq));
            added = true;
            return n;
        }
        const std::uint32_t bit = 1u << ((h >> shift) & 31u);
        const int i = index(n->bitmap, bit);
        if (!(n->bitmap & bit)) {
            n->bitmap |= bit;
            n->children.insert(n->children.begin() + i, Slot{leafFor(seq), {}});
            added = true;
            return n;
        }
        Slot& s = n->children[static_cast<std::size_t>(i)];
        if (s.leaf) {
            if (s.leaf->key == key) {
                s.leaf = leafFor(s.leaf->seq);
                return n;
            }
            // Push the resident leaf one level down, then insert beside it.
            NodePtr child = pushDown(s.leaf, shift + kBits);
            if (fresh) {
                std::const_pointer_cast<Node>(child)->batch = fresh->batch;
            }
            s = Slot{{}, insertAt(child, shift + kBits, h, key, leafFor, seq, added, fresh)};
            return n;
        }
        s.node = insertAt(s.node, shift + kBits, h, key, leafFor, seq, added, fresh);
        return n;
    }

    static NodePtr pushDown(const LeafPtr& leaf, int shift) {
        auto n = std::make_shared<Node>();
        if (shift >= kMaxShift) {
            n->bucket.push_back(leaf);
            return n;
        }
        n->bitmap = 1u << ((leaf->hash >> shift) & 31u);
        n->children.push_back(Slot{leaf, {}});
        return n;
    }

    static NodePtr removeAt(const NodePtr& node, int shift, std::size_t h, const QString& key) {
        auto n = std::make_shared<Node>(*node);
        if (shift >= kMaxShift) {
            n->bucket.erase(std::remove_if(n->bucket.begin(), n->bucket.end(),
                                           [&](const LeafPtr& l) { return l->key == key; }),
                            n->bucket.end());
            return n->bucket.empty() ? NodePtr{} : NodePtr(n);
        }
        const std::uint32_t bit = 1u << ((h >> shift) & 31u);
        const int i = index(n->bitmap, bit);
        Slot& s = n->children[static_cast<std::size_t>(i)];
        NodePtr child = s.leaf ? NodePtr{} : removeAt(s.node, shift + kBits, h, key);
        if (s.leaf || !child) {
            n->bitmap &= ~bit;
            n->children.erase(n->children.begin() + i);
        } else {
            s.node = child;
        }
        return n->children.empty() ? NodePtr{} : NodePtr(n);
    }

    static void changedLeaves(const Slot* older, const Slot& newer, std::vector<QString>& out) {
        std::vector<const Leaf*> before;
        std::vector<const Leaf*> after;
        if (older) {
            older->leaf ? before.push_back(older->leaf.get()) : collect(older->node.get(), before);
        }
        newer.leaf ? after.push_back(newer.leaf.get()) : collect(newer.node.get(), after);
        for (const Leaf* l : after) {
            const bool same =
                std::any_of(before.begin(), before.end(), [l](const Leaf* b) { return b == l; });
            if (!same) {
                out.push_back(l->key);
            }
        }
    }

    static void changedBetween(const Node* older, const Node* newer, std::vector<QString>& out) {
        if (older == newer || !newer) {
            return;
        }
        if (!older || !newer->bucket.empty() || !older->bucket.empty()) {
            Slot whole{{}, NodePtr(NodePtr{}, newer)};
            Slot before{{}, NodePtr(NodePtr{}, older)};
            changedLeaves(older ? &before : nullptr, whole, out);
            return;
        }
        for (int bitIndex = 0; bitIndex < 32; ++bitIndex) {
            const std::uint32_t bit = 1u << bitIndex;
            if (!(newer->bitmap & bit)) {
                continue;
            }
            const Slot& n = newer->children[static_cast<std::size_t>(index(newer->bitmap, bit))];
            const Slot* o = (older->bitmap & bit)
                                ? &older->children[static_cast<std::size_t>(index(older->bitmap, bit))]
                                : nullptr;
            if (o && o->node && n.node) {
                changedBetween(o->node.get(), n.node.get(), out);
            } else if (!o || o->leaf != n.leaf || o->node != n.node) {
                changedLeaves(o, n, out);
            }
        }
    }

    std::vector<const Leaf*> leavesInOrder() const {
        std::vector<const Leaf*> leaves;
        leaves.reserve(m_size);
        collect(m_root.get(), leaves);
        std::sort(leaves.begin(), leaves.end(), [](const Leaf* a, const Leaf* b) { return a->seq < b->seq; });
        return leaves;
    }

    static void collect(const Node* n, std::vector<const Leaf*>& out) {
        if (!n) {
            return;
        }
        for (const auto& l : n->bucket) {
            out.push_back(l.get());
        }
        for (const auto& s : n->children) {
            if (s.leaf) {
                out.push_back(s.leaf.get());
            } else {
                collect(s.node.get(), out);
            }
        }
    }

    NodePtr m_root;
    std::size_t m_size = 0;
    std::uint64_t m_nextSeq = 0;
};

} // namespace kelvory
