#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <span>
#include <vector>

namespace kelvory {

// The folded search texts of a run of entries, back to back in one buffer: a keystroke reads
// them in one pass over memory instead of entry by entry. Both vaults search through it.
struct FoldedTexts {
    QString text;
    std::vector<qsizetype> starts;      // where each text begins, and the end
    std::vector<std::size_t> firstText; // each entry's first text, and the count

    // The texts of each entry in turn (already folded), allocated once.
    static FoldedTexts of(const std::vector<std::span<const QString>>& entries);
    std::size_t entryCount() const { return firstText.empty() ? 0 : firstText.size() - 1; }
    // For each entry, whether one of its texts holds the query (hit[e] set to 1; the others
    // are left as they were).
    void match(const QString& loweredQuery, char* hit) const;
};

} // namespace kelvory
