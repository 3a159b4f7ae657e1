/*
 * Turns lists of items into Qt layouts. build() lets the kind's create() make an empty layout,
 * applies the margins and spacing that were set, flattens groups and hands the items to place().
 * Boxes add items in order, grids move a cursor over cells, and forms collect a row up to each
 * Break. Nested descriptions become real layouts only when their parent places them. ScrollPage
 * sets such a layout on the content of a scroll area.
 */
#include "kit/layouting.h"

#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kelvory {

namespace {
// Joins several lambdas into one callable, so that std::visit picks the one whose parameter fits
// the alternative held. An alternative that no lambda accepts fails to compile.
template <typename... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;
} // namespace

// Keeps what copy() returns rather than a reference, so the description passed in may be a
// temporary.
Cell::Cell(const Layouting& layouting, int stretchFactor)
    : nested(layouting.copy()), stretch(stretchFactor) {}

LayoutItem::LayoutItem(const Layouting& nested) : m_item(nested.copy()) {}

// The items of a conditional become a group; an empty one vanishes in flattened() and leaves no
// gap behind.
LayoutItem::LayoutItem(const If& conditional)
    : m_item(std::make_shared<const std::vector<LayoutItem>>(conditional.m_items)) {}

LayoutItem::LayoutItem(std::vector<LayoutItem> items)
    : m_item(std::make_shared<const std::vector<LayoutItem>>(std::move(items))) {}

// Expands groups in place, at any depth: {a, {b, {c}}, d} becomes a, b, c, d. Grids and forms need
// this, because they count items and look for a Break only at the top level of the list.
std::vector<LayoutItem> Layouting::flattened(const std::vector<LayoutItem>& items) {
    std::vector<LayoutItem> out;
    out.reserve(items.size());
    for (const LayoutItem& item : items) {
        if (const auto* group = as<LayoutItem::Group>(item)) {
            for (LayoutItem& inner : flattened(**group)) {
                out.push_back(std::move(inner));
            }
        } else {
            out.push_back(item);
        }
    }
    return out;
}

QLayout* Layouting::attachTo(QWidget* widget) const {
    return build(widget);
}

// The layout has no parent yet. The caller must add it to a layout or set it on a widget, which
// then owns it and takes in its widgets.
QLayout* Layouting::make() const {
    return build(nullptr);
}

// Margins and spacing that were not set are left alone, so the style's defaults stay in force.
// With a parent, create() installs the layout on that widget, which must not have one already.
QLayout* Layouting::build(QWidget* parent) const {
    QLayout* layout = create(parent);
    if (m_margins) {
        layout->setContentsMargins(*m_margins);
    }
    if (m_spacing) {
        layout->setSpacing(*m_spacing);
    }
    place(layout, flattened(m_items));
    return layout;
}

// Null means either an item of another kind or a widget pointer that is itself null; callers treat
// both as nothing to place.
QWidget* Layouting::widgetOf(const LayoutItem& item) {
    if (const auto* widget = as<QWidget*>(item)) {
        return *widget;
    }
    if (const auto* cell = as<Cell>(item)) {
        return cell->widget;
    }
    if (const auto* span = as<Span>(item)) {
        return span->widget;
    }
    return nullptr;
}

// Answers whether nestedLayout() would give a layout, without building one. Use it for mere
// checks, since nestedLayout() makes a new layout from a description on each call.
bool Layouting::holdsLayout(const LayoutItem& item) {
    if (const auto* layout = as<QLayout*>(item)) {
        return *layout != nullptr;
    }
    if (const auto* cell = as<Cell>(item)) {
        return cell->layout != nullptr || cell->nested != nullptr;
    }
    return as<std::shared_ptr<const Layouting>>(item) != nullptr;
}

// Call this once per placement and add the result: for a nested description each call builds
// another layout, and one that is not added has no owner. In a cell a description goes before a
// ready layout.
QLayout* Layouting::nestedLayout(const LayoutItem& item) {
    if (const auto* layout = as<QLayout*>(item)) {
        return *layout;
    }
    if (const auto* nested = as<std::shared_ptr<const Layouting>>(item)) {
        return (*nested)->make();
    }
    if (const auto* cell = as<Cell>(item)) {
        return cell->nested ? cell->nested->make() : cell->layout;
    }
    return nullptr;
}

// Adds one item at the end of a box. A null widget adds nothing, a Break has no meaning here, and
// a span keeps only its widget and alignment, as a box has no rows or columns to cover.
void Layouting::addToBox(QBoxLayout* layout, const LayoutItem& item) {
    std::visit(Overloaded{
                   [&](QWidget* w) {
                       if (w) {
                           layout->addWidget(w);
                       }
                   },
                   [&](QLayout* l) { layout->addLayout(l); },
                   [&](const std::shared_ptr<const Layouting>& nested) { layout->addLayout(nested->make()); },
                   [&](Space s) { layout->addSpacing(s.size); },
                   [&](Stretch s) { layout->addStretch(s.factor); },
                   [&](Break) {},
                   [&](const Cell& c) {
                       // A cell's layout goes before its widget, and takes the stretch but not the
                       // alignment.
                       if (QLayout* inner = nestedLayout(c)) {
                           layout->addLayout(inner, c.stretch);
                       } else if (c.widget) {
                           layout->addWidget(c.widget, c.stretch, c.alignment);
                       }
                   },
                   [&](const Span& s) {
                       if (s.widget) {
                           layout->addWidget(s.widget, 0, s.alignment);
                       }
                   },
                   [&](const LayoutItem::Group& group) {
                       for (const LayoutItem& inner : *group) {
                           addToBox(layout, inner);
                       }
                   },
               },
               item.m_item);
}

Box::Box(Qt::Orientation orientation, std::initializer_list<LayoutItem> items)
    : Layouting(std::vector<LayoutItem>(items)), m_orientation(orientation) {}

// Returns the new inner layout, already owned by the parent, so that the caller can go on adding
// to it. The cast holds because create() makes a horizontal or vertical box layout.
QBoxLayout* Box::addTo(QBoxLayout* parent, int stretch) const {
    auto* layout = static_cast<QBoxLayout*>(Layouting::make());
    parent->addLayout(layout, stretch);
    return layout;
}

QLayout* Box::create(QWidget* parent) const {
    if (m_orientation == Qt::Horizontal) {
        return new QHBoxLayout(parent);
    }
    return new QVBoxLayout(parent);
}

void Box::place(QLayout* layout, const std::vector<LayoutItem>& items) const {
    auto* box = static_cast<QBoxLayout*>(layout);
    for (const LayoutItem& item : items) {
        addToBox(box, item);
    }
}

// The cast is unchecked. It holds only while the Base's create() really makes a Made; a Row, for
// example, has to be a Box with horizontal orientation.
template <typename Self, typename Base, typename Made>
Made* Chained<Self, Base, Made>::attachTo(QWidget* widget) const {
    return static_cast<Made*>(Layouting::attachTo(widget));
}

template <typename Self, typename Base, typename Made> Made* Chained<Self, Base, Made>::make() const {
    return static_cast<Made*>(Layouting::make());
}

// The template's bodies stand in this source file, so each class built on Chained needs its
// instantiation here; without it, other sources that call attachTo() or make() fail to link.
template class Chained<Row, Box, QHBoxLayout>;
template class Chained<Column, Box, QVBoxLayout>;
template class Chained<Grid, GridBase, QGridLayout>;
template class Chained<Form, FormBase, QFormLayout>;

void append(QBoxLayout* layout, std::initializer_list<LayoutItem> items) {
    for (const LayoutItem& item : Layouting::flattened(std::vector<LayoutItem>(items))) {
        Layouting::addToBox(layout, item);
    }
}

QLayout* GridBase::create(QWidget* parent) const {
    return new QGridLayout(parent);
}

// Fills cells from left to right. A null widget still takes its column and leaves the cell empty.
// Only columns move the cursor: under a span of several rows, the caller has to keep the covered
// cells free with null items.
void GridBase::place(QLayout* layout, const std::vector<LayoutItem>& items) const {
    auto* grid = static_cast<QGridLayout*>(layout);
    int row = 0;
    int column = 0;
    for (const LayoutItem& item : items) {
        if (as<Break>(item) != nullptr) {
            // A Break at the start of a row does nothing, so it makes no empty rows. With a wrap
            // of 2, the items a, b, Break, c put c at row 1, column 0: the wrap after b has
            // already begun that row.
            if (column > 0) {
                ++row;
                column = 0;
            }
            continue;
        }
        // A gap or a stretch has no place in a grid; the grid's spacing and stretches stand for them.
        if (as<Space>(item) != nullptr || as<Stretch>(item) != nullptr) {
            continue;
        }
        int columns = 1;
        if (const auto* span = as<Span>(item)) {
            columns = span->columns;
            if (span->widget) {
                grid->addWidget(span->widget, row, column, span->rows, span->columns, span->alignment);
            }
        } else if (QLayout* inner = nestedLayout(item)) {
            grid->addLayout(inner, row, column);
        } else if (const auto* cell = as<Cell>(item); cell && cell->widget) {
            grid->addWidget(cell->widget, row, column, cell->alignment);
        } else if (QWidget* widget = widgetOf(item)) {
            grid->addWidget(widget, row, column);
        }
        column += columns;
        // A span can step past the limit, hence not a test for equality: with a wrap of 3, a span
        // of 2 columns placed at column 2 moves the cursor to 4.
        if (m_wrap > 0 && column >= m_wrap) {
            ++row;
            column = 0;
        }
    }
}

QLayout* FormBase::create(QWidget* parent) const {
    return new QFormLayout(parent);
}

// The first item of a row becomes the label and the rest its field: label, a, b, Break, c gives a
// row with a and b side by side behind the label, then c alone over the whole width.
void FormBase::place(QLayout* layout, const std::vector<LayoutItem>& items) const {
    auto* form = static_cast<QFormLayout*>(layout);
    std::vector<const LayoutItem*> row;
    auto flush = [&] {
        // Null widgets and gaps are left out before the row is counted.
        std::vector<const LayoutItem*> present;
        for (const LayoutItem* item : row) {
            if (widgetOf(*item) != nullptr || holdsLayout(*item)) {
                present.push_back(item);
            }
        }
        // Cleared before the early returns, so that the next row starts empty. The pointers in
        // present lead to the items themselves and stay valid.
        row.clear();
        if (present.empty()) {
            return;
        }
        QWidget* label = widgetOf(*present.front());
        if (present.size() == 1) {
            if (label) {
                form->addRow(label);
            } else {
                form->addRow(nestedLayout(*present.front()));
            }
            return;
        }
        if (label == nullptr) {
            // A layout cannot label a row: the items share one row over the whole width.
            auto* whole = new QHBoxLayout;
            for (const LayoutItem* item : present) {
                addToBox(whole, *item);
            }
            form->addRow(whole);
            return;
        }
        if (present.size() == 2) {
            if (QWidget* field = widgetOf(*present.back())) {
                form->addRow(label, field);
            } else {
                form->addRow(label, nestedLayout(*present.back()));
            }
            return;
        }
        // Several fields share one box, where the stretch and alignment of cells still count.
        auto* fields = new QHBoxLayout;
        for (auto it = present.begin() + 1; it != present.end(); ++it) {
            addToBox(fields, **it);
        }
        form->addRow(label, fields);
    };
    for (const LayoutItem& item : items) {
        if (as<Break>(item) != nullptr) {
            flush();
        } else {
            row.push_back(&item);
        }
    }
    // The last row needs no Break after it; if there was one, the row is empty and this call adds
    // nothing.
    flush();
}

ScrollPage::ScrollPage(QWidget* parent) : m_area(new QScrollArea(parent)) {
    shape(m_area);
}

void ScrollPage::shape(QScrollArea* area) {
    // The content's own widgets are the stops; the area scrolls to the one with the focus.
    area->setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width, which suits a page without a horizontal scroll
    // bar; content with a larger minimum width is cut off at the side.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

ScrollPage& ScrollPage::name(const char* objectName) {
    m_area->setObjectName(QString::fromLatin1(objectName));
    return *this;
}

ScrollPage& ScrollPage::seeThrough() {
    m_seeThrough = true;
    m_area->viewport()->setAutoFillBackground(false);
    if (m_content) {
        m_content->setAutoFillBackground(false);
    }
    return *this;
}

// Made on first use and the same widget from then on, so a page that gets its own content through
// finish() need not create a spare one.
QWidget* ScrollPage::content() {
    if (!m_content) {
        m_content = new QWidget(m_area);
        if (m_seeThrough) {
            m_content->setAutoFillBackground(false);
        }
    }
    return m_content;
}

// Without an argument this shows the widget that content() made. The scroll area takes ownership
// of what it shows.
QScrollArea* ScrollPage::finish(QWidget* content) {
    if (content) {
        m_content = content;
        if (m_seeThrough) {
            m_content->setAutoFillBackground(false);
        }
    }
    m_area->setWidget(m_content);
    return m_area;
}

QScrollArea* ScrollPage::finish(const Layouting& layout) {
    // The layout is set before the widget goes into the area: QScrollArea requires that order, or
    // the content may stay invisible. content() must not have a layout yet.
    layout.attachTo(content());
    return finish();
}

} // namespace kelvory
