#include "session/vault/search_key.h"

namespace kelvory {

namespace {

// The fold is a function of the text: a key serves any text equal to the one it was folded
// from. The same data compares without reading it.
bool sameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// The texts a record is searched by, in order, the name first.
template <typename F> void forEachSearchText(const VaultItemSummary& s, F fn) {
    fn(s.name);
    if (s.firstUri) {
        fn(*s.firstUri);
    }
}

template <typename F> void forEachSearchText(const VaultItem& item, F fn) {
    fn(item.name);
    if (item.notes) {
        fn(*item.notes);
    }
    if (item.login) {
        if (item.login->username) {
            fn(*item.login->username);
        }
        for (const QString& uri : item.login->uris) {
            fn(uri);
        }
    }
}

template <typename Record> bool keyMadeFrom(std::span<const QString> sources, const Record& record) {
    std::size_t i = 0;
    bool same = true;
    forEachSearchText(record, [&](const QString& text) {
        same = same && i < sources.size() && sameText(sources[i], text);
        ++i;
    });
    return same && i == sources.size();
}

} // namespace

template <typename Record> SearchKey SearchKey::ofRecord(const Record& record, bool fromItem) {
    SearchKey key;
    key.m_fromItem = fromItem;
    // One list, sources then their folded forms: two lists cost a vault of 50,000 items 5 MiB.
    qsizetype count = 0;
    forEachSearchText(record, [&](const QString&) { ++count; });
    key.m_texts.reserve(2 * count);
    forEachSearchText(record, [&](const QString& text) { key.m_texts << text; });
    for (qsizetype i = 0; i < count; ++i) {
        key.m_texts << key.m_texts[i].toLower();
    }
    return key;
}

SearchKey SearchKey::of(const VaultItemSummary& summary) {
    return ofRecord(summary, false);
}

SearchKey SearchKey::of(const VaultItem& item) {
    return ofRecord(item, true);
}

std::span<const QString> SearchKey::sources() const {
    return {m_texts.constData(), static_cast<std::size_t>(m_texts.size() / 2)};
}

std::span<const QString> SearchKey::folded() const {
    const auto half = static_cast<std::size_t>(m_texts.size() / 2);
    return {m_texts.constData() + half, half};
}

bool SearchKey::madeFrom(const VaultItemSummary& summary) const {
    return !m_fromItem && keyMadeFrom(sources(), summary);
}

bool SearchKey::madeFrom(const VaultItem& item) const {
    return m_fromItem && keyMadeFrom(sources(), item);
}

const QString* SearchKey::foldedName(const QString& name) const {
    return !m_texts.isEmpty() && sameText(m_texts.front(), name) ? &folded().front() : nullptr;
}

} // namespace kelvory
