/*
 * Turns a loaded vault state into flat rows and keeps a Qt list model in step with it. The
 * notifier's change signal runs follow(), which builds the next rows, lets applyRows() match them
 * by key against the rows on show, and then reports the rows whose look changed. Rows hold bare
 * pointers into the state, so the new rows must be in place before the old state is let go. During
 * a change the list is split over m_rows and m_tail; rowCount() and rowAt() read both, so a view
 * asking midway gets answers that fit the signals sent so far.
 */
#include "shell/vault/vault_item_model.h"

#include "session/vault/vault_notifier.h"

#include <algorithm>
#include <bit>

namespace kelvory {

namespace {

// Headers and entries share one key space. The leading control character sets a header's key apart
// from an entry id made of ordinary text.
const QString kNoFolderHeaderKey = QStringLiteral("\x01header");
// Folder "f1" gets the plain header key followed by ":f1". The colon keeps a folder's key
// different from that of the group without folder.
QString folderHeaderKey(const QString& folderId) {
    return kNoFolderHeaderKey + QLatin1Char(':') + folderId;
}

// A missing id and an empty one both give nullopt, so vaultListRows() gathers both kinds of entry
// under one header.
std::optional<QString> groupIdOf(const VaultItemSummary& e) {
    // An empty folder id means no folder, as the folder filter reads it.
    if (!e.folderId || e.folderId->isEmpty()) {
        return std::nullopt;
    }
    return e.folderId;
}

// Positions kept so that the kept rows stay in the order of `pos` (a longest increasing run
// of the positions that are not -1; the others must go and come again elsewhere).
std::vector<char> keptInOrder(const std::vector<int>& pos) {
    std::vector<char> keep(pos.size(), 0);
    // If the positions already rise, all rows that have one can stay, and the search below with
    // its binary search per row is skipped.
    bool increasing = true;
    int last = -1;
    for (int p : pos) {
        if (p < 0) {
            continue;
        }
        if (p < last) {
            increasing = false;
            break;
        }
        last = p;
    }
    if (increasing) {
        for (std::size_t i = 0; i < pos.size(); ++i) {
            keep[i] = pos[i] >= 0;
        }
        return keep;
    }
    // Patience sorting: tails[k] is the index whose position ends the best run of length k+1.
    std::vector<int> tails;
    // The index before each one in its best run; -1 ends the walk back. tails alone can't give the
    // run, because later and smaller positions overwrite its places.
    std::vector<int> previous(pos.size(), -1);
    for (std::size_t i = 0; i < pos.size(); ++i) {
        if (pos[i] < 0) {
            continue;
        }
        // Finds the shortest run this position can't extend, and takes over its end. For pos {2,
        // 0, 1}: 2 starts a run, 0 replaces it as the end of length 1, and 1 goes behind 0, so
        // tails ends as the indexes {1, 2}.
        const auto at = std::lower_bound(tails.begin(), tails.end(), pos[i],
                                         [&pos](int index, int value) { return pos[index] < value; });
        if (at != tails.begin()) {
            previous[i] = *(at - 1);
        }
        if (at == tails.end()) {
            tails.push_back(static_cast<int>(i));
        } else {
            *at = static_cast<int>(i);
        }
    }
    // Walks back from the end of the longest run and marks its members. In the example above this
    // keeps indexes 2 and 1, and the row at index 0 has to move.
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[static_cast<std::size_t>(i)]) {
        keep[static_cast<std::size_t>(i)] = 1;
    }
    return keep;
}

// The runs of rows left out (zero) in a mask of the rows kept.
std::size_t runsLeftOut(const std::vector<char>& kept) {
    std::size_t runs = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Counts a run at its first row: one left out with a kept row, or nothing, before it. {1,
        // 0, 0, 1, 0} gives 2.
        runs += !kept[i] && (i == 0 || kept[i - 1]) ? 1 : 0;
    }
    return runs;
}

// More runs than a screen has rows: the change goes as one removal and one insertion.
constexpr std::size_t kMostRuns = 64;

VaultListRow makeRow(VaultListRow::Kind kind, const VaultItemSummary* entry, const VaultFolder* folder,
                     QString key) {
    // The hash is taken before the key is moved away. The seed is the same for the whole process,
    // so hashes of rows built from different states can be compared.
    const std::size_t hash = qHash(key, QHashSeed::globalSeed());
    return {kind, entry, folder, std::move(key), hash};
}

} // namespace

std::vector<VaultListRow> vaultListRows(const VaultLoadedState& state) {
    const QList<VaultItemSummary>& entries = state.filteredEntries();
    std::vector<VaultListRow> rows;
    if (state.searchQuery.isEmpty()) {
        rows.reserve(static_cast<std::size_t>(entries.size()));
        for (const VaultItemSummary& e : entries) {
            rows.push_back(makeRow(VaultListRow::Kind::entry, &e, nullptr, e.id));
        }
        return rows;
    }
    struct Group {
        std::optional<QString> folderId;
        const VaultFolder* folder = nullptr;
        std::vector<const VaultItemSummary*> entries;
    };
    QHash<QString, const VaultFolder*> folderById;
    for (const VaultFolder& f : state.folders) {
        folderById.insert(f.id, &f);
    }
    // Groups come in the order their first entry is met and are found again by index, not by
    // pointer, since the vector may move its elements as it grows.
    std::vector<Group> groups;
    QHash<QString, std::size_t> groupOf;
    // Kept outside groupOf because this group has no id to look it up by.
    std::optional<std::size_t> noFolderGroup;
    for (const VaultItemSummary& e : entries) {
        const std::optional<QString> id = groupIdOf(e);
        std::size_t at;
        if (!id) {
            if (!noFolderGroup) {
                noFolderGroup = groups.size();
                groups.push_back({});
            }
            at = *noFolderGroup;
        } else if (auto found = groupOf.constFind(*id); found != groupOf.constEnd()) {
            at = *found;
        } else {
            at = groups.size();
            groupOf.insert(*id, at);
            // An id that is not among the state's folders still gets a group of its own, with a
            // null folder.
            groups.push_back({id, folderById.value(*id, nullptr), {}});
        }
        groups[at].entries.push_back(&e);
    }
    static const QString kNoName;
    // The group without folder goes last, and an unknown folder compares as an empty name, so it
    // comes before the named ones. Names compare by character code: "Zeta" sorts before "alpha".
    // Groups with equal names stay in the order they were met.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (!a.folderId || !b.folderId) {
            return a.folderId.has_value() && !b.folderId.has_value();
        }
        const QString& an = a.folder ? a.folder->name : kNoName;
        const QString& bn = b.folder ? b.folder->name : kNoName;
        return QStringView(an).compare(QStringView(bn), Qt::CaseSensitive) < 0;
    });
    rows.reserve(static_cast<std::size_t>(entries.size()) + groups.size());
    for (const Group& g : groups) {
        rows.push_back(makeRow(VaultListRow::Kind::folderHeader, nullptr, g.folder,
                               g.folderId ? folderHeaderKey(*g.folderId) : kNoFolderHeaderKey));
        for (const VaultItemSummary* e : g.entries) {
            rows.push_back(makeRow(VaultListRow::Kind::entry, e, nullptr, e->id));
        }
    }
    return rows;
}

VaultItemListModel::VaultItemListModel(std::shared_ptr<VaultNotifier> vault, QObject* parent)
    : QAbstractListModel(parent), m_vault(std::move(vault)) {
    // The ids are only gathered here and wait for the next changed signal. At this point the rows
    // may still be those of the older state.
    connect(m_vault.get(), &VaultNotifier::entriesUpdated, this,
            [this](const QStringList& ids) { m_updated.append(ids); });
    connect(m_vault.get(), &VaultNotifier::changed, this, &VaultItemListModel::follow);
    follow();
}

int VaultItemListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        return 0;
    }
    // The tail counts too, so the total changes just where a run is removed or inserted, not while
    // kept rows pass from one vector to the other.
    return static_cast<int>(m_rows.size() + (m_tail.size() - m_tailPos));
}

// The caller must pass a row below rowCount(); there is no check here. With 3 rows in m_rows and
// m_tailPos at 5, row 4 is m_tail[6].
const VaultListRow& VaultItemListModel::rowAt(int row) const {
    const auto r = static_cast<std::size_t>(row);
    return r < m_rows.size() ? m_rows[r] : m_tail[m_tailPos + r - m_rows.size()];
}

QVariant VaultItemListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const VaultListRow& row = rowAt(index.row());
    if (row.kind == VaultListRow::Kind::folderHeader) {
        switch (role) {
        case Qt::DisplayRole:
            // A header without a known folder gives an empty text here; the row delegate puts the
            // localized name in its place.
            return row.folder ? row.folder->name : QString();
        case KindRole:
            return static_cast<int>(row.kind);
        case FolderIdRole:
            return row.folder ? row.folder->id : QString();
        default:
            return {};
        }
    }
    const VaultItemSummary& e = *row.entry;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.name;
    case IdRole:
        return e.id;
    case KindRole:
        return static_cast<int>(row.kind);
    case UriRole:
        return e.firstUri ? QVariant(*e.firstUri) : QVariant();
    case SelectedRole:
        // In selection mode no row counts as selected, even if an item is still open in the detail
        // pane.
        return m_state && !selectionMode() && m_state->selectedItemId == e.id;
    case CheckedRole:
        return m_state && m_state->selectedIds.contains(e.id);
    default:
        return {};
    }
}

int VaultItemListModel::rowOfId(const QString& id) const {
    // Built on the first question after applyRows() dropped it, so a change nobody asks about
    // costs nothing. Headers are left out, and an id listed twice gives its last row. It reads
    // m_rows alone, which is the whole list only when no change is running.
    if (!m_rowOfId) {
        QHash<QString, int> map;
        map.reserve(static_cast<qsizetype>(m_rows.size()));
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].kind == VaultListRow::Kind::entry) {
                map.insert(m_rows[i].key, static_cast<int>(i));
            }
        }
        m_rowOfId = std::move(map);
    }
    return m_rowOfId->value(id, -1);
}

void VaultItemListModel::follow() {
    const LoadedStatePtr before = m_state;
    const LoadedStatePtr next = m_vault->currentLoadedState();
    // Takes the gathered ids and leaves the list empty, so each id is reported for one
    // publication.
    QStringList changedIds = std::exchange(m_updated, {});
    bool everyRow = false;
    if (before && next) {
        const bool modeBefore = !before->selectedIds.isEmpty();
        const bool modeAfter = !next->selectedIds.isEmpty();
        if (modeBefore != modeAfter) {
            // Entering or leaving selection mode swaps the avatar for a check box in every entry,
            // so single ids are not worth collecting.
            everyRow = true;
        } else if (before->selectedIds != next->selectedIds) {
            // Only ids ticked in one of the two states need a repaint: {a, b} becoming {b, c} adds
            // a and c.
            for (const QString& id : before->selectedIds) {
                if (!next->selectedIds.contains(id)) {
                    changedIds << id;
                }
            }
            for (const QString& id : next->selectedIds) {
                if (!before->selectedIds.contains(id)) {
                    changedIds << id;
                }
            }
        }
        if (before->selectedItemId != next->selectedItemId) {
            // No selection goes in as an empty string, which refresh() skips.
            changedIds << before->selectedItemId.value_or(QString())
                       << next->selectedItemId.value_or(QString());
        }
    }
    m_state = next;
    // The rows of the old state stay valid until they are replaced: `before` holds them.
    const bool sameList =
        before && next && before->filteredEntries().constData() == next->filteredEntries().constData() &&
        before->searchQuery.isEmpty() == next->searchQuery.isEmpty() &&
        (before->searchQuery.isEmpty() || before->folders.constData() == next->folders.constData());
    // Both states are alive here, so an equal data pointer means a shared, unchanged list. The
    // present rows then stay valid, since the new state holds the same buffers. Folders matter
    // only while searching, as plain entry rows don't point to any.
    if (!sameList) {
        const bool grouped = next && !next->searchQuery.isEmpty();
        applyRows(next ? vaultListRows(*next) : std::vector<VaultListRow>{}, grouped != m_grouped);
        if (grouped != m_grouped) {
            m_grouped = grouped;
            // Sent after the rows and m_grouped are up to date, so a receiver that asks the model
            // sees the new grouping.
            emit groupingChanged(grouped);
        }
    }
    if (rowCount() == 0) {
        return;
    }
    // Past this many ids, one signal over the whole list replaces a lookup and a signal for each.
    if (everyRow || changedIds.size() > 512) {
        emit dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    refresh(changedIds);
}

void VaultItemListModel::refresh(const QStringList& ids) {
    QSet<int> done;
    for (const QString& id : ids) {
        if (id.isEmpty()) {
            continue;
        }
        // -1 means the filter doesn't show the entry. Rows already reported are remembered, since
        // an id can be both updated and newly selected.
        const int row = rowOfId(id);
        if (row >= 0 && !done.contains(row)) {
            done.insert(row);
            emit dataChanged(index(row), index(row));
        }
    }
}

void VaultItemListModel::replaceRows(std::vector<VaultListRow> next) {
    m_tail.clear();
    m_tailPos = 0;
    if (!m_rows.empty()) {
        // Qt takes an inclusive range, so an empty list has to skip this. The rows go between the
        // two calls, and rowCount() is 0 when views are told.
        beginRemoveRows({}, 0, static_cast<int>(m_rows.size()) - 1);
        const std::vector<VaultListRow> gone = std::exchange(m_rows, {});
        endRemoveRows();
    }
    if (!next.empty()) {
        beginInsertRows({}, 0, static_cast<int>(next.size()) - 1);
        m_rows = std::move(next);
        endInsertRows();
    }
}

void VaultItemListModel::applyRows(std::vector<VaultListRow> next, bool regrouped) {
    // Dropped before anything moves, as row numbers from the old list would be wrong from here on.
    m_rowOfId.reset();
    const std::size_t n = next.size();
    if (n == 0) {
        m_keySlots = {}; // a locked or emptied vault keeps no table of its size
    }
    // With the same keys in the same order, just the pointers need replacing and no row signal is
    // sent. What changed inside the entries is reported by follow() afterwards.
    if (m_rows.size() == n &&
        std::equal(m_rows.begin(), m_rows.end(), next.begin(),
                   [](const VaultListRow& a, const VaultListRow& b) { return a.key == b.key; })) {
        m_rows = std::move(next); // the same rows over the new state's records
        return;
    }
    // Nothing to keep, or a new order all over the list: no rows to match.
    if (n == 0 || m_rows.empty() || regrouped) {
        replaceRows(std::move(next));
        return;
    }
    // The new rows' places by key in one open table, kept from change to change (a QHash of a
    // large list's keys took most of a keystroke, nearly all of it the first writes to its
    // nodes). A slot holds the key's hash and where its text lies, so matching a row reads the
    // table only: the rows of two states over the same entries share their keys' texts.
    const std::size_t tableSize = std::bit_ceil(std::max<std::size_t>(64, 2 * n));
    // At least twice as many slots as rows, so a probe always meets a free one and ends. 100 rows
    // ask for 256 slots. The power of two lets a mask replace the division, and a table that is
    // already larger is used as it is.
    if (m_keySlots.size() < tableSize) {
        m_keySlots = std::vector<KeySlot>(tableSize);
    } else {
        // The slots still describe the rows of an earlier change and must be wiped before the
        // first probe.
        std::fill(m_keySlots.begin(), m_keySlots.end(), KeySlot{});
    }
    const std::size_t mask = m_keySlots.size() - 1;
    // Gives the slot that holds the row's key, or the free slot where the probe ended. The same
    // walk therefore serves for filling and for looking up.
    const auto slotOf = [&](const VaultListRow& row) -> KeySlot& {
        for (std::size_t at = row.keyHash & mask;; at = (at + 1) & mask) {
            KeySlot& slot = m_keySlots[at];
            if (slot.row < 0) {
                return slot;
            }
            if (slot.hash == row.keyHash) {
                // Equal text pointer and size settle it without reading the text. Otherwise the
                // texts are compared, since different keys can share a hash.
                if ((slot.data == row.key.constData() && slot.size == row.key.size()) ||
                    next[static_cast<std::size_t>(slot.row)].key == row.key) {
                    return slot;
                }
            }
        }
    };
    for (std::size_t j = 0; j < n; ++j) {
        KeySlot& slot = slotOf(next[j]);
        slot.hash = next[j].keyHash;
        slot.data = next[j].key.constData();
        slot.size = static_cast<qint32>(next[j].key.size());
        slot.row = static_cast<int>(j); // a key listed twice: its last place, as a map keeps it
    }
    std::vector<int> pos(m_rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // A key that is gone ends at a free slot, whose row of -1 is just what keptInOrder() reads
        // as "not in the new list".
        pos[i] = slotOf(m_rows[i]).row;
    }
    // Old A B C D and new A C B E give pos {0, 2, 1, -1}. A and C stay, B is removed and inserted
    // again, D goes. keep is {1, 0, 1, 0} and inOld {1, 1, 0, 0}: two runs out, one run in.
    const std::vector<char> keep = keptInOrder(pos);
    std::vector<char> inOld(n, 0);
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (keep[i]) {
            inOld[static_cast<std::size_t>(pos[i])] = 1;
        }
    }
    if (runsLeftOut(keep) + runsLeftOut(inOld) > kMostRuns) {
        replaceRows(std::move(next));
        return;
    }

    // Removals, top to bottom: the kept rows are gathered at the front, the rest of the old
    // rows wait in the tail.
    m_tail = std::move(m_rows);
    // A moved-from vector has no promised content, so it is cleared before use.
    m_rows.clear();
    m_rows.reserve(std::max(m_tail.size(), n));
    m_tailPos = 0;
    while (m_tailPos < m_tail.size()) {
        if (keep[m_tailPos]) {
            // Moving a kept row from the tail to the front leaves each row number and the total as
            // they were, so no signal is due.
            m_rows.push_back(std::move(m_tail[m_tailPos++]));
            continue;
        }
        std::size_t end = m_tailPos;
        while (end < m_tail.size() && !keep[end]) {
            ++end;
        }
        const int first = static_cast<int>(m_rows.size());
        beginRemoveRows({}, first, first + static_cast<int>(end - m_tailPos) - 1);
        // This one step takes the whole run out of the model, so it has to stand between the begin
        // and end calls.
        m_tailPos = end;
        endRemoveRows();
    }
    // Insertions, top to bottom: every kept row is where the new order has it.
    m_tail = std::move(m_rows);
    m_rows.clear();
    m_rows.reserve(n);
    m_tailPos = 0;
    for (std::size_t j = 0; j < n;) {
        if (inOld[j]) {
            ++m_tailPos;
            // The row is taken from the new list, not from the tail, so that its pointers lead
            // into the new state. Stepping m_tailPos in the same turn keeps the total unchanged.
            m_rows.push_back(std::move(next[j++]));
            continue;
        }
        std::size_t end = j;
        while (end < n && !inOld[end]) {
            ++end;
        }
        const int first = static_cast<int>(m_rows.size());
        // In the example above, A and C are in place and B and E go in together as rows 2 to 3.
        beginInsertRows({}, first, first + static_cast<int>(end - j) - 1);
        while (j < end) {
            m_rows.push_back(std::move(next[j++]));
        }
        endInsertRows();
    }
    // The old rows still point into the state that is about to be released, so they are dropped
    // here.
    m_tail.clear();
    m_tailPos = 0;
}

} // namespace kelvory
