#pragma once

#include <QLayout>
#include <QList>

namespace kelvory {

// Chips in rows, wrapping at the width it is given: tags, sources, any run of small items
// that should fill a row and go on in the next rather than widen the page.
class FlowLayout final : public QLayout {
public:
    FlowLayout(QWidget* parent, int spacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int i) const override;
    QLayoutItem* takeAt(int i) override;
    Qt::Orientations expandingDirections() const override;
    // No height-for-width: it would spread to the scrolling column, which then fits its
    // content into the visible height instead of scrolling it.
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    // As tall as the chips need at the width the layout has now, so a scrolling column never
    // squeezes them.
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

} // namespace kelvory
