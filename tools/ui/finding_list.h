#pragma once

#include "kit/icons.h"
#include "tools/password_health.h"
#include "tools/ui/paint_color.h"

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QWidget>

namespace kelvory {

// One painted row of a finding list.
struct FindingRow {
    IconGlyph icon;
    PaintColor iconColor;
    QString title;
    QString subtitle;         // empty: none
    PaintColor subtitleColor; // null: the secondary text colour
    QList<std::pair<QString, QColor>> badges;
};

class FindingRowModel : public QAbstractListModel {
public:
    explicit FindingRowModel(QList<FindingRow> rows, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const FindingRow& row(int i) const { return m_rows[i]; }

private:
    QList<FindingRow> m_rows;
};

// The rows of a category: a list view over a model with a painting delegate (one widget for
// any number of logins), at most kVisibleRows high, scrolling beyond.
class FindingList : public QListView {
public:
    static constexpr int kRowHeight = 48;
    static constexpr int kVisibleRows = 8;
    FindingList(QList<FindingRow> rows, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    const FindingRowModel& rows() const { return *m_model; }

private:
    FindingRowModel* m_model;
};

} // namespace kelvory
