#pragma once

#include <QMargins>
#include <QtGlobal>

#include <initializer_list>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QBoxLayout;
class QFormLayout;
class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class QLayout;
class QScrollArea;
class QWidget;

namespace kelvory {

// Most screens lay out the same few shapes: a row of buttons pushed aside by a stretch, a label
// over its field, a column with its margins and spacing, a grid of tiles, a page that scrolls.
// Written call by call, each one is a layout variable, two setters and a run of adds whose shape
// only shows once read to the end; written as one nested expression, the shape is the code. The
// builder makes the very layouts and calls the screens made by hand (a QHBoxLayout, QVBoxLayout,
// QGridLayout or QFormLayout, items added in the order written, margins and spacing only where
// asked), so a screen built with it looks and tabs the same; anything irregular stays hand-built
// beside it. A widget goes in with its parent already set: one the layout has to adopt is
// adopted only when the layout is attached, after the widgets made since, which moves it in the
// tab order. A nested layout is made only when the layout around it is, so one that a condition
// leaves out is never made at all.

// A fixed gap, as QBoxLayout::addSpacing.
struct Space {
    int size;
};

// A stretch, as QBoxLayout::addStretch; factor 0 as Qt's own default.
struct Stretch {
    int factor = 0;
};

// In a Grid or a Form, the end of a row: the next item starts the next one.
struct Break {};
inline constexpr Break br{};

class Layouting;
class If;

// A widget with a stretch factor and an alignment, or a nested layout with a stretch factor.
struct Cell {
    Cell(QWidget* w, int stretchFactor, Qt::Alignment align = {})
        : widget(w), stretch(stretchFactor), alignment(align) {}
    Cell(QLayout* l, int stretchFactor) : layout(l), stretch(stretchFactor) {}
    Cell(const Layouting& nested, int stretchFactor);

    QWidget* widget = nullptr;
    QLayout* layout = nullptr;
    std::shared_ptr<const Layouting> nested;
    int stretch = 0;
    Qt::Alignment alignment;
};

// In a Grid, a widget over several columns (and rows), as QGridLayout::addWidget with spans.
struct Span {
    int columns;
    QWidget* widget;
    int rows = 1;
    Qt::Alignment alignment = {};
};

// One item of a layout being described. A null widget is left out (in a Grid it leaves its cell
// empty), so a widget that only some states have needs no branch around the layout.
class LayoutItem {
public:
    LayoutItem(QWidget* widget) : m_item(widget) {}
    LayoutItem(QLayout* layout) : m_item(layout) {}
    // A nested layout, made when the one it goes into is and owned by it.
    LayoutItem(const Layouting& nested);
    LayoutItem(Space space) : m_item(space) {}
    LayoutItem(Stretch stretch) : m_item(stretch) {}
    LayoutItem(Break) : m_item(Break{}) {}
    LayoutItem(Cell cell) : m_item(std::move(cell)) {}
    LayoutItem(Span span) : m_item(span) {}
    // The items the condition chose, in its place.
    LayoutItem(const If& conditional);
    // Items made in a loop, in their place.
    LayoutItem(std::vector<LayoutItem> items);

private:
    friend class Layouting;
    using Group = std::shared_ptr<const std::vector<LayoutItem>>;
    std::variant<QWidget*, QLayout*, std::shared_ptr<const Layouting>, Space, Stretch, Break, Cell, Span,
                 Group>
        m_item;
};

// Items placed only when a condition holds, or others when it does not:
// If{hasSwitcher, {Row{switcher}.margins(12, 0, 12, 8)}}. A nested layout in the branch not taken
// is never made; widgets are the caller's, made only when they are wanted (or passed as null).
class If {
public:
    If(bool condition, std::initializer_list<LayoutItem> then,
       std::initializer_list<LayoutItem> otherwise = {})
        : m_items(condition ? then : otherwise) {}

private:
    friend class LayoutItem;
    std::vector<LayoutItem> m_items;
};

// What Box, Grid and Form share: their items, margins and spacing, and how they are made.
class Layouting {
public:
    virtual ~Layouting() = default;

    // The layout of the widget (the widget must have none yet).
    QLayout* attachTo(QWidget* widget) const;
    // Owned by nobody until it is put somewhere.
    QLayout* make() const;

protected:
    explicit Layouting(std::vector<LayoutItem> items) : m_items(std::move(items)) {}

    // A new layout of the right class, set on the parent when there is one.
    virtual QLayout* create(QWidget* parent) const = 0;
    // The items added, in order, to a layout create() made.
    virtual void place(QLayout* layout, const std::vector<LayoutItem>& items) const = 0;
    virtual std::shared_ptr<const Layouting> copy() const = 0;

    // The items with every condition's choice spliced in where it stood.
    static std::vector<LayoutItem> flattened(const std::vector<LayoutItem>& items);
    // Adds one item to a box layout (a Grid's or Form's nested row as much as a Box's own).
    static void addToBox(QBoxLayout* layout, const LayoutItem& item);
    static bool holdsLayout(const LayoutItem& item);
    // The item's layout; a nested description is made here, so call it once per item placed.
    static QLayout* nestedLayout(const LayoutItem& item);
    static QWidget* widgetOf(const LayoutItem& item);
    template <typename T> static const T* as(const LayoutItem& item) { return std::get_if<T>(&item.m_item); }

    std::vector<LayoutItem> m_items;
    std::optional<QMargins> m_margins;
    std::optional<int> m_spacing;

private:
    QLayout* build(QWidget* parent) const;
    friend class LayoutItem;
    friend struct Cell;
    friend void append(QBoxLayout* layout, std::initializer_list<LayoutItem> items);
};

// The setters every layout has, returning the layout's own type so that a chain ends in an
// attachTo or make of the Qt class it makes.
template <typename Self, typename Base, typename Made> class Chained : public Base {
public:
    Self& margins(int left, int top, int right, int bottom) {
        this->m_margins = QMargins(left, top, right, bottom);
        return static_cast<Self&>(*this);
    }
    Self& margins(int all) { return margins(all, all, all, all); }
    Self& spacing(int pixels) {
        this->m_spacing = pixels;
        return static_cast<Self&>(*this);
    }

    // The layout of the widget (the widget must have none yet).
    Made* attachTo(QWidget* widget) const;
    // Owned by nobody until it is put somewhere.
    Made* make() const;

protected:
    using Base::Base;
    std::shared_ptr<const Layouting> copy() const override {
        return std::make_shared<Self>(static_cast<const Self&>(*this));
    }
};

// What Row and Column share: a box layout of their orientation.
class Box : public Layouting {
public:
    using Item = LayoutItem;

    // Appended to a layout under construction.
    QBoxLayout* addTo(QBoxLayout* parent, int stretch = 0) const;

protected:
    Box(Qt::Orientation orientation, std::initializer_list<LayoutItem> items);

    QLayout* create(QWidget* parent) const override;
    void place(QLayout* layout, const std::vector<LayoutItem>& items) const override;

private:
    Qt::Orientation m_orientation;
};

struct Row : Chained<Row, Box, QHBoxLayout> {
    Row(std::initializer_list<LayoutItem> items) : Chained(Qt::Horizontal, items) {}
};

struct Column : Chained<Column, Box, QVBoxLayout> {
    Column(std::initializer_list<LayoutItem> items) : Chained(Qt::Vertical, items) {}
};

// Items appended to a box layout that exists already (a card's content layout), with no box of
// their own around them.
void append(QBoxLayout* layout, std::initializer_list<LayoutItem> items);

// A QGridLayout filled row by row: each item takes the next column, br starts the next row, and
// with wrapAt(n) a row also ends after n columns, for tiles made in a loop.
class GridBase : public Layouting {
protected:
    explicit GridBase(std::vector<LayoutItem> items) : Layouting(std::move(items)) {}
    QLayout* create(QWidget* parent) const override;
    void place(QLayout* layout, const std::vector<LayoutItem>& items) const override;
    int m_wrap = 0;
};

class Grid : public Chained<Grid, GridBase, QGridLayout> {
public:
    Grid(std::initializer_list<LayoutItem> items) : Chained(std::vector<LayoutItem>(items)) {}
    explicit Grid(std::vector<LayoutItem> items) : Chained(std::move(items)) {}

    Grid& wrapAt(int columns) {
        m_wrap = columns;
        return *this;
    }
};

// A QFormLayout, one row per br: a label and its field, a lone item over the whole row, or a
// label and several fields side by side in a row of their own.
class FormBase : public Layouting {
protected:
    explicit FormBase(std::vector<LayoutItem> items) : Layouting(std::move(items)) {}
    QLayout* create(QWidget* parent) const override;
    void place(QLayout* layout, const std::vector<LayoutItem>& items) const override;
};

class Form : public Chained<Form, FormBase, QFormLayout> {
public:
    Form(std::initializer_list<LayoutItem> items) : Chained(std::vector<LayoutItem>(items)) {}
};

extern template class Chained<Row, Box, QHBoxLayout>;
extern template class Chained<Column, Box, QVBoxLayout>;
extern template class Chained<Grid, GridBase, QGridLayout>;
extern template class Chained<Form, FormBase, QFormLayout>;

// The shell of a page that scrolls up and down: a frameless QScrollArea with no horizontal bar,
// whose one widget follows its width. The area is made at once, where a hand-made page makes it,
// so the content can be made as the area's child and filled before it goes in, and the page
// tabs as before. A QScrollArea of a class of its own takes the same shape with ScrollPage::shape.
class ScrollPage {
public:
    explicit ScrollPage(QWidget* parent = nullptr);

    ScrollPage& name(const char* objectName);
    // The background under the page shows through the viewport and the content.
    ScrollPage& seeThrough();

    // The widget that scrolls, made on first call as the area's child.
    QWidget* content();
    // Puts the content in (the one content() made unless another is given) and returns the
    // area, for the layout that places it.
    QScrollArea* finish(QWidget* content = nullptr);
    // The same, with content()'s children laid out by the layout first.
    QScrollArea* finish(const Layouting& layout);

    QScrollArea* area() const { return m_area; }

    static void shape(QScrollArea* area);

private:
    QScrollArea* m_area;
    QWidget* m_content = nullptr;
    bool m_seeThrough = false;
};

} // namespace kelvory
