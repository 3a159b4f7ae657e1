#pragma once

#include "session/standalone/standalone_vault_controller.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace kelvory {

// The rows of the standalone item list: the filtered items of the state it was last given, plus
// one progress row at the end while more pages exist or one is loading. A new state is followed
// with the smallest change that is right (a page appended is a row insertion, an edited or
// newly selected item a data change, one deleted item a removal), so scroll and focus stay.
class StandaloneItemListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SelectedRole = Qt::UserRole + 1, ProgressRole, IdRole };

    explicit StandaloneItemListModel(QObject* parent = nullptr);

    void setState(const std::optional<StandaloneVaultLoaded>& state);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int itemCount() const { return static_cast<int>(m_rows.size()); }
    bool hasProgressRow() const { return m_progress; }
    // The item of a row, none for the progress row.
    ItemRef itemAt(int row) const;
    // The row of an item id, -1 when it is not listed.
    int rowOf(const QString& id) const;

private:
    void followRows(const QList<ItemRef>& rows);
    QModelIndex rowIndex(int row) const { return index(row, 0); }

    QList<ItemRef> m_rows;
    bool m_progress = false;
    std::optional<QString> m_selected;
};

// Paints one row of the standalone list (the site icon or the type avatar, the name, a login's
// user name, the favourite star; selected rows tinted) and the progress row; no widget per row.
class StandaloneItemRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // icon gives a row's site icon when one is at hand (a null pixmap otherwise).
    using IconLookup = std::function<QPixmap(const VaultItem&)>;

    explicit StandaloneItemRowDelegate(QWidget* view, IconLookup icon = {});

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kRowHeight = 60;
    static constexpr int kProgressHeight = 52; // a 20 px ring with 16 px above and below
    static constexpr int kAvatarSize = 36;

private:
    QWidget* m_view;
    IconLookup m_icon;
};

} // namespace kelvory
