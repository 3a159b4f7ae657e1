/*
 * Looks up entry fields and flattens the group tree by recursion into one shared output list. A
 * field that is present but empty gives an empty string, not none.
 */
#include "exchange/kdbx/kdbx_database.h"

namespace kelvory::kdbx {

std::optional<QString> KdbxEntry::field(const QString& key) const {
    const auto it = strings.constFind(key);
    if (it == strings.cend()) {
        return std::nullopt;
    }
    return it.value();
}

namespace {
void collectEntries(const KdbxGroup& group, QList<KdbxEntry>& out) {
    for (const KdbxGroup& child : group.groups) {
        collectEntries(child, out);
    }
    out += group.entries;
}
} // namespace

QList<KdbxEntry> KdbxGroup::allEntries() const {
    QList<KdbxEntry> out;
    collectEntries(*this, out);
    return out;
}

} // namespace kelvory::kdbx
