#include "session/vault/folded_texts.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

// Which entries of the run hold the query.
std::vector<int> hits(const std::vector<QStringList>& entries, const QString& query) {
    std::vector<std::span<const QString>> spans;
    for (const QStringList& texts : entries) {
        spans.emplace_back(texts.constData(), static_cast<std::size_t>(texts.size()));
    }
    const FoldedTexts folded = FoldedTexts::of(spans);
    std::vector<char> hit(folded.entryCount(), 0);
    folded.match(query, hit.data());
    std::vector<int> out;
    for (std::size_t i = 0; i < hit.size(); ++i) {
        if (hit[i]) {
            out.push_back(static_cast<int>(i));
        }
    }
    return out;
}

// A run of Latin-1 texts is held a byte a character and one with any other character in UTF-16;
// both find the same entries, never across the end of a text, and an entry without texts
// shifts nothing.
TEST(FoldedTexts, Latin1AndWideRunsFindTheSameEntries) {
    const std::vector<QStringList> latin1{
        {"mail", "user@example.org"}, {}, {"bänk", "café notes"}, {"ab", "cd"}};
    std::vector<QStringList> wide = latin1;
    wide.push_back({QStringLiteral("\u0436\u0443\u0440\u043d\u0430\u043b")}); // журнал
    struct Case {
        QString query;
        std::vector<int> latin1, wide;
    } cases[] = {
        {"mail", {0}, {0}},
        {"example", {0}, {0}},
        {"ä", {2}, {2}},
        {"é n", {2}, {2}},
        {"bc", {}, {}}, // "ab" then "cd": a hit over a text's end is none
        {"d", {3}, {3}},
        {QStringLiteral("\u043d\u0430"), {}, {4}}, // outside Latin-1: found only where held
        {"zzz", {}, {}},
    };
    EXPECT_FALSE(FoldedTexts::of({}).isWide);
    for (const Case& c : cases) {
        EXPECT_EQ(hits(latin1, c.query), c.latin1) << c.query.toStdString();
        EXPECT_EQ(hits(wide, c.query), c.wide) << c.query.toStdString();
    }
}

TEST(FoldedTexts, StoresLatin1RunsNarrow) {
    const QStringList texts{"café", "naïve"};
    const FoldedTexts narrow = FoldedTexts::of({std::span<const QString>(texts.constData(), 2)});
    EXPECT_FALSE(narrow.isWide);
    EXPECT_EQ(narrow.narrow, QString("cafénaïve").toLatin1());
    const QStringList other{"café", QStringLiteral("\u20ac")};
    EXPECT_TRUE(FoldedTexts::of({std::span<const QString>(other.constData(), 2)}).isWide);
}

} // namespace
