#pragma once

#include "session/vault/vault_state.h"

#include <QAbstractListModel>
#include <QHash>

#include <memory>
#include <optional>
#include <vector>

namespace kelvory {

class VaultNotifier;

// One line of the item list: an entry, or (while searching) the header of a folder group. The
// pointers point into the state the model holds, which keeps them valid.
struct VaultListRow {
    enum class Kind : quint8 { entry, folderHeader };
    Kind kind = Kind::entry;
    const VaultItemSummary* entry = nullptr;
    const VaultFolder* folder = nullptr; // a header of a known folder; none for "No folder"
    // The row's identity across states: the entry's id, or a header's own key.
    QString key;
    // Its hash, taken where the row was made (the key is read there anyway): the model's
    // diff of two lists then reads only the rows, never each key's text again.
    std::size_t keyHash = 0;
};

// The rows a state shows: its filtered entries as they come, or, while a search text is set,
// grouped by folder (folders by name, entries whose folder is unknown under a "No folder"
// header first among them, the entries without folder last under their own).
std::vector<VaultListRow> vaultListRows(const VaultLoadedState& state);

// The item list over the vault state. It never copies the state's items or entries: rows
// point into the state it holds. Each publication of the notifier is followed with row
// removals and insertions in runs (in one pass each, so a keystroke costs one walk over the
// rows whatever the size of the change) and data changes for the entries and selections that
// changed; it never resets. A change of too many runs (the list regrouped when a search
// begins or ends, or a scattered change over a large list) goes as one removal and one
// insertion instead: each run is a round of work for every view.
class VaultItemListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,     // VaultListRow::Kind as int
        FolderIdRole, // a header's folder id (empty for "No folder")
        UriRole,      // an entry's first URI
        SelectedRole, // the entry shown in the detail pane
        CheckedRole,  // ticked in selection mode
    };

    explicit VaultItemListModel(std::shared_ptr<VaultNotifier> vault, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const VaultListRow& rowAt(int row) const;
    const VaultLoadedState* state() const { return m_state.get(); }
    bool selectionMode() const { return m_state && !m_state->selectedIds.isEmpty(); }
    bool grouped() const { return m_grouped; }
    // The row of an entry, or -1.
    int rowOfId(const QString& id) const;

signals:
    // Headers appeared or went (a search began or ended): row heights are no longer uniform.
    void groupingChanged(bool grouped);

private:
    void follow();
    // regrouped: headers came or went, so the order of the whole list changed.
    void applyRows(std::vector<VaultListRow> next, bool regrouped);
    void replaceRows(std::vector<VaultListRow> next);
    void refresh(const QStringList& ids);

    std::shared_ptr<VaultNotifier> m_vault;
    LoadedStatePtr m_state;
    std::vector<VaultListRow> m_rows;
    // While the rows change, the rows not yet walked: row r of the model is m_rows[r] below
    // m_rows.size(), else m_tail[m_tailPos + r - m_rows.size()].
    std::vector<VaultListRow> m_tail;
    std::size_t m_tailPos = 0;
    mutable std::optional<QHash<QString, int>> m_rowOfId;
    // The new rows' places by key while the rows change, in one open table kept from change to
    // change (see applyRows); its keys point into rows that are gone once the change is over.
    struct KeySlot {
        std::size_t hash = 0;
        const QChar* data = nullptr; // the key's text: the same text is the same key
        qint32 size = 0;
        qint32 row = -1; // of the new rows; -1 for a free slot
    };
    std::vector<KeySlot> m_keySlots;
    QStringList m_updated;
    bool m_grouped = false;
};

} // namespace kelvory
