#include "session/vault/folded_texts.h"

namespace kelvory {

FoldedTexts FoldedTexts::of(const std::vector<std::span<const QString>>& entries) {
    FoldedTexts out;
    qsizetype length = 0;
    std::size_t textCount = 0;
    for (const std::span<const QString> list : entries) {
        textCount += list.size();
        for (const QString& t : list) {
            length += t.size();
        }
    }
    out.text.reserve(length);
    out.starts.reserve(textCount + 1);
    out.firstText.reserve(entries.size() + 1);
    for (const std::span<const QString> list : entries) {
        out.firstText.push_back(out.starts.size());
        for (const QString& t : list) {
            out.starts.push_back(out.text.size());
            out.text += t;
        }
    }
    out.firstText.push_back(out.starts.size());
    out.starts.push_back(out.text.size());
    return out;
}

void FoldedTexts::match(const QString& loweredQuery, char* hit) const {
    // One search through the whole text instead of one per text: a keystroke over a large
    // vault made 100,000 searches of a few characters each. A hit that runs over the end of
    // its text is none; after a hit the rest of its entry is skipped.
    const std::size_t count = entryCount();
    const QStringView all(text);
    std::size_t t = 0; // the text of the last hit
    std::size_t e = 0; // its entry
    for (qsizetype from = 0; count > 0;) {
        const qsizetype at = all.indexOf(loweredQuery, from);
        if (at < 0) {
            break;
        }
        while (starts[t + 1] <= at) {
            ++t;
        }
        if (at + loweredQuery.size() > starts[t + 1]) {
            from = at + 1;
            continue;
        }
        while (firstText[e + 1] <= t) {
            ++e;
        }
        hit[e] = 1;
        from = starts[firstText[e + 1]];
    }
}

} // namespace kelvory
