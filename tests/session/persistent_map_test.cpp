/*
 * Tests a map whose insert and remove return a new map and leave the one they were called on
 * unchanged. A small case checks the older versions by hand; the larger ones run seeded random
 * operations and compare the result with std::map and an order list, or with the same map built
 * another way. Insertion order is part of what is compared: a replaced key keeps its place, and a
 * key removed and inserted again goes to the end.
 */
#include "session/vault/persistent_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using kelvory::PersistentMap;

TEST(PersistentMap, OlderVersionsStayUnchangedByLaterInsertsAndRemovals) {
    PersistentMap<int> empty;
    const auto one = empty.insert("a", 1);
    const auto two = one.insert("b", 2);
    // Replacing "a" must not reach back into two, which still gives 1 for it below, and must not
    // add an entry: the size stays 2.
    const auto replaced = two.insert("a", 10);
    const auto removed = replaced.remove("b");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(*one.find("a"), 1);
    EXPECT_EQ(two.size(), 2u);
    EXPECT_EQ(*two.find("a"), 1);
    EXPECT_EQ(*replaced.find("a"), 10);
    EXPECT_EQ(replaced.size(), 2u);
    EXPECT_EQ(removed.size(), 1u);
    EXPECT_FALSE(removed.contains("b"));
    EXPECT_TRUE(replaced.contains("b"));
    // Removing a key that is not there is allowed and changes nothing.
    EXPECT_EQ(removed.remove("zzz").size(), 1u);
}

TEST(PersistentMap, AgreesWithStdMapOverManyRandomOperationsAndKeepsInsertionOrder) {
    // The output of std::mt19937 is fixed by the standard, so a failure with this seed can be
    // repeated.
    std::mt19937 rng(7);
    PersistentMap<int> m;
    std::map<QString, int> ref;
    std::vector<QString> order;
    for (int i = 0; i < 20000; ++i) {
        // 20000 steps over 3000 keys touch each key between six and seven times on average, so
        // replacing, removing and inserting again all come up.
        const QString key = QString::number(rng() % 3000);
        if (rng() % 5 == 0) {
            m = m.remove(key);
            // erase returns 0 for an absent key. The order list is then left alone, since erasing
            // the end iterator that std::find would return is undefined.
            if (ref.erase(key)) {
                order.erase(std::find(order.begin(), order.end(), key));
            }
        } else {
            const int v = static_cast<int>(rng());
            m = m.insert(key, v);
            // This has to be asked before ref[key] below creates the entry, or order would never
            // grow.
            if (!ref.count(key)) {
                order.push_back(key);
            }
            ref[key] = v;
        }
    }
    ASSERT_EQ(m.size(), ref.size());
    for (const auto& [k, v] : ref) {
        // Stops the test before the next line would dereference null.
        ASSERT_NE(m.find(k), nullptr) << k.toStdString();
        EXPECT_EQ(*m.find(k), v);
    }
    // std::map sorts its keys, so the insertion order has to come from the separate list.
    EXPECT_EQ(m.keys(), order);
    EXPECT_FALSE(m.contains("not there"));
}

TEST(PersistentMap, ABatchInsertIsTheSameAsOneInsertAfterTheOtherAndLeavesItsSourceAlone) {
    std::mt19937 rng(11);
    PersistentMap<int> base;
    for (int i = 0; i < 3000; ++i) {
        base = base.insert(QString::number(rng() % 5000), i);
    }
    const std::vector<QString> baseKeys = base.keys();
    std::vector<std::pair<QString, int>> batch;
    PersistentMap<int> oneByOne = base;
    for (int i = 0; i < 4000; ++i) { // new keys, replaced keys and a key given twice
        const QString key = QString::number(rng() % 8000);
        // The values in base are 0 or more and those of the batch, after its first, are below 0. A
        // negative value found in base further down would mean that the batch had written into its
        // source.
        batch.emplace_back(key, -i);
        oneByOne = oneByOne.insert(key, -i);
    }
    const PersistentMap<int> batched = base.insertAll(batch);
    EXPECT_EQ(batched.size(), oneByOne.size());
    EXPECT_EQ(batched.keys(), oneByOne.keys());
    EXPECT_EQ(batched.values(), oneByOne.values());
    // The source map and what it shares are untouched.
    EXPECT_EQ(base.keys(), baseKeys);
    for (const QString& key : baseKeys) {
        EXPECT_GE(*base.find(key), 0);
    }
    // Both new and replaced keys are expected, each one once. The two lists are sorted because
    // only their content is compared, and std::unique drops only neighbouring duplicates.
    std::vector<QString> changed = batched.keysChangedSince(base);
    std::sort(changed.begin(), changed.end());
    std::vector<QString> given;
    for (const auto& [key, value] : batch) {
        given.push_back(key);
    }
    std::sort(given.begin(), given.end());
    given.erase(std::unique(given.begin(), given.end()), given.end());
    EXPECT_EQ(changed, given);
}

TEST(PersistentMap, AMapBuiltInPartsIsTheOneItsInsertsWouldBuild) {
    // Large enough to be built in parts, with keys given twice and values replaced.
    std::mt19937 rng(5);
    std::vector<std::pair<QString, int>> entries;
    for (int i = 0; i < 30000; ++i) {
        // The keys run from k0 to k23999, so 30000 entries hold at least 6000 repeats and "k24000"
        // cannot be among them.
        entries.emplace_back(QStringLiteral("k%1").arg(rng() % 24000), i);
    }
    const PersistentMap<int> inserted = PersistentMap<int>().insertAll(entries);
    PersistentMap<int> built = PersistentMap<int>::ofAll(entries);
    EXPECT_EQ(built.size(), inserted.size());
    EXPECT_EQ(built.keys(), inserted.keys());
    EXPECT_EQ(built.values(), inserted.values());
    for (const auto& [key, value] : entries) {
        ASSERT_EQ(*built.find(key), *inserted.find(key));
    }
    EXPECT_FALSE(built.contains(QStringLiteral("k24000")));
    // It goes on as any map: a new key comes last, a removed one is gone, a replaced one stays
    // where it was.
    const QString first = inserted.keys().front();
    const QString gone = inserted.keys()[1];
    built = built.insert(QStringLiteral("new"), -1).remove(gone).insert(first, -2);
    EXPECT_EQ(built.keys().back(), QStringLiteral("new"));
    EXPECT_EQ(built.keys().front(), first);
    EXPECT_EQ(*built.find(first), -2);
    EXPECT_FALSE(built.contains(gone));
    // One key was added and one removed, and the replaced one does not count, so the size is back
    // where it was.
    EXPECT_EQ(built.size(), inserted.size());
    EXPECT_TRUE(PersistentMap<int>::ofAll({}).isEmpty());
}
