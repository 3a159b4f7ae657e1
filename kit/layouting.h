#pragma once

#include <QMargins>
#include <QtGlobal>

#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

class QBoxLayout;
class QLayout;
class QWidget;

namespace kelvory {

// Most screens lay out the same few shapes: a row of buttons pushed aside by a stretch, a label
// over its field, a column with its margins and spacing. Written call by call, each one is a
// layout variable, two setters and a run of adds whose shape only shows once read to the end;
// written as one nested expression, the shape is the code. The builder makes the very layouts
// and calls the screens made by hand (a QHBoxLayout or QVBoxLayout, items added in the order
// written, margins and spacing only where asked), so a screen built with it looks and tabs the
// same; anything irregular stays hand-built beside it. A widget goes in with its parent already
// set: one the layout has to adopt is adopted only when the box is attached, after the widgets
// made since, which moves it in the tab order.

// A fixed gap, as QBoxLayout::addSpacing.
struct Space {
    int size;
};

// A stretch, as QBoxLayout::addStretch; factor 0 as Qt's own default.
struct Stretch {
    int factor = 0;
};

class Box;

// A widget with a stretch factor and an alignment, or a nested layout with a stretch factor.
struct Cell {
    Cell(QWidget* w, int stretchFactor, Qt::Alignment align = {})
        : widget(w), stretch(stretchFactor), alignment(align) {}
    Cell(QLayout* l, int stretchFactor) : layout(l), stretch(stretchFactor) {}
    Cell(const Box& box, int stretchFactor);

    QWidget* widget = nullptr;
    QLayout* layout = nullptr;
    int stretch = 0;
    Qt::Alignment alignment;
};

// A box layout described by its items; attachTo or addTo makes it. A null widget is left out, so
// a button that only some states have needs no branch around the row.
class Box {
public:
    class Item {
    public:
        Item(QWidget* widget) : m_item(widget) {}
        Item(QLayout* layout) : m_item(layout) {}
        // A nested box, made on the spot and owned by the box it goes into.
        Item(const Box& box);
        Item(Space space) : m_item(space) {}
        Item(Stretch stretch) : m_item(stretch) {}
        Item(Cell cell) : m_item(cell) {}

    private:
        friend class Box;
        std::variant<QWidget*, QLayout*, Space, Stretch, Cell> m_item;
    };

    Box(Qt::Orientation orientation, std::initializer_list<Item> items);

    Box& margins(int left, int top, int right, int bottom);
    Box& margins(int all) { return margins(all, all, all, all); }
    Box& spacing(int pixels);

    // The layout of the widget (the widget must have none yet).
    QBoxLayout* attachTo(QWidget* widget) const;
    // Appended to a layout under construction.
    QBoxLayout* addTo(QBoxLayout* parent, int stretch = 0) const;
    // Owned by nobody until it is put somewhere.
    QBoxLayout* make() const;

private:
    void fill(QBoxLayout* layout) const;

    Qt::Orientation m_orientation;
    std::vector<Item> m_items;
    std::optional<QMargins> m_margins;
    std::optional<int> m_spacing;
};

struct Row : Box {
    Row(std::initializer_list<Item> items) : Box(Qt::Horizontal, items) {}
};

struct Column : Box {
    Column(std::initializer_list<Item> items) : Box(Qt::Vertical, items) {}
};

} // namespace kelvory
