#include "session/vault/folded_texts.h"

#include <cstring>

namespace kelvory {

FoldedTexts FoldedTexts::of(const std::vector<std::span<const QString>>& entries) {
    FoldedTexts out;
    qsizetype length = 0;
    std::size_t textCount = 0;
    for (const std::span<const QString> list : entries) {
        textCount += list.size();
        for (const QString& t : list) {
            length += t.size();
            out.isWide = out.isWide || !QtPrivate::isLatin1(t);
        }
    }
    if (out.isWide) {
        out.wide.reserve(length);
    } else {
        // Reserved first: a resize of an empty array rounds its block up for growth.
        out.narrow.reserve(length);
        out.narrow.resize(length);
    }
    out.starts.reserve(textCount + 1);
    out.firstText.reserve(entries.size() + 1);
    qsizetype at = 0;
    for (const std::span<const QString> list : entries) {
        out.firstText.push_back(out.starts.size());
        for (const QString& t : list) {
            out.starts.push_back(at);
            if (out.isWide) {
                out.wide += t;
            } else {
                char* to = out.narrow.data() + at;
                for (const QChar c : t) {
                    *to++ = static_cast<char>(c.unicode());
                }
            }
            at += t.size();
        }
    }
    out.firstText.push_back(out.starts.size());
    out.starts.push_back(at);
    return out;
}

template <typename Find> void FoldedTexts::matchWith(Find find, qsizetype queryLength, char* hit) const {
    // One search through the whole text instead of one per text: a keystroke over a large
    // vault made 100,000 searches of a few characters each. A hit that runs over the end of
    // its text is none; after a hit the rest of its entry is skipped.
    const std::size_t count = entryCount();
    std::size_t t = 0; // the text of the last hit
    std::size_t e = 0; // its entry
    for (qsizetype from = 0; count > 0;) {
        const qsizetype at = find(from);
        if (at < 0) {
            break;
        }
        while (starts[t + 1] <= at) {
            ++t;
        }
        if (at + queryLength > starts[t + 1]) {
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

void FoldedTexts::match(const QString& loweredQuery, char* hit) const {
    if (isWide) {
        const QStringView all(wide);
        matchWith([&](qsizetype from) { return all.indexOf(loweredQuery, from); }, loweredQuery.size(), hit);
        return;
    }
    if (!QtPrivate::isLatin1(loweredQuery)) {
        return; // no text of the run holds a character outside Latin-1
    }
    const QByteArray query = loweredQuery.toLatin1();
    const char* all = narrow.constData();
    const auto size = static_cast<std::size_t>(narrow.size());
    matchWith(
        [&](qsizetype from) -> qsizetype {
            const auto start = static_cast<std::size_t>(from);
            if (start > size) {
                return -1;
            }
            const void* found = ::memmem(all + start, size - start, query.constData(),
                                         static_cast<std::size_t>(query.size()));
            return found ? static_cast<const char*>(found) - all : -1;
        },
        query.size(), hit);
}

} // namespace kelvory
