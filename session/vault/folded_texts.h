#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <span>
#include <vector>

namespace kelvory {

// The folded search texts of a run of entries, back to back in one buffer: a keystroke reads
// them in one pass over memory instead of entry by entry. Both vaults search through it. Where
// every text of the run is Latin-1 (most are) the buffer holds a byte a character, half the
// memory of UTF-16: at 50,000 items that is 6 MiB of the standalone vault's index.
struct FoldedTexts {
    QByteArray narrow; // the texts in Latin-1, when wide is false
    QString wide;      // the texts in UTF-16, when some text is not Latin-1
    bool isWide = false;
    std::vector<qsizetype> starts;      // where each text begins, and the end
    std::vector<std::size_t> firstText; // each entry's first text, and the count

    // The texts of each entry in turn (already folded), allocated once.
    static FoldedTexts of(const std::vector<std::span<const QString>>& entries);
    std::size_t entryCount() const { return firstText.empty() ? 0 : firstText.size() - 1; }
    // For each entry, whether one of its texts holds the query (hit[e] set to 1; the others
    // are left as they were).
    void match(const QString& loweredQuery, char* hit) const;

private:
    template <typename Find> void matchWith(Find find, qsizetype queryLength, char* hit) const;
};

} // namespace kelvory
