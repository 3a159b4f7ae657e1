// `FlowLayout`: small items in rows that wrap at the width given (the sidebar's tags, the import's
// sources, the editor's tags, the tools' chips); `runFileDialog`: a `QFileDialog` shown modal and
// awaited without a nested event loop, its first chosen file or none (the item view's attachment
// pick, the import's and the export's dialogs).
#pragma once

#include <QLayout>
#include <QList>

namespace kelvory {

// Widgets in rows, left to right, wrapping at the width the layout is given (chips).
class FlowLayout final : public QLayout {
public:
    FlowLayout(QWidget* parent, int spacing, int lineSpacing);
    FlowLayout(QWidget* parent, int spacing) : FlowLayout(parent, spacing, spacing) {}
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int i) const override { return m_items.value(i); }
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    // No height-for-width: it would spread to the scrolling column, which then fits its
    // content into the visible height instead of scrolling it.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override { return minimumSize(); }
    // As tall as the items need at the width the layout has now, so a scrolling column never
    // squeezes them.
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
    int m_lineSpacing;
};

} // namespace kelvory
