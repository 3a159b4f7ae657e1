#include "kit/layouting.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kelvory {

namespace {
template <typename... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

QBoxLayout* newBox(Qt::Orientation orientation, QWidget* parent) {
    if (orientation == Qt::Horizontal) {
        return new QHBoxLayout(parent);
    }
    return new QVBoxLayout(parent);
}
} // namespace

Cell::Cell(const Box& box, int stretchFactor) : layout(box.make()), stretch(stretchFactor) {}

Box::Item::Item(const Box& box) : m_item(static_cast<QLayout*>(box.make())) {}

Box::Box(Qt::Orientation orientation, std::initializer_list<Item> items)
    : m_orientation(orientation), m_items(items) {}

Box& Box::margins(int left, int top, int right, int bottom) {
    m_margins = QMargins(left, top, right, bottom);
    return *this;
}

Box& Box::spacing(int pixels) {
    m_spacing = pixels;
    return *this;
}

QBoxLayout* Box::attachTo(QWidget* widget) const {
    QBoxLayout* layout = newBox(m_orientation, widget);
    fill(layout);
    return layout;
}

QBoxLayout* Box::addTo(QBoxLayout* parent, int stretch) const {
    QBoxLayout* layout = make();
    parent->addLayout(layout, stretch);
    return layout;
}

QBoxLayout* Box::make() const {
    QBoxLayout* layout = newBox(m_orientation, nullptr);
    fill(layout);
    return layout;
}

void Box::fill(QBoxLayout* layout) const {
    if (m_margins) {
        layout->setContentsMargins(*m_margins);
    }
    if (m_spacing) {
        layout->setSpacing(*m_spacing);
    }
    for (const Item& item : m_items) {
        std::visit(Overloaded{
                       [&](QWidget* w) {
                           if (w) {
                               layout->addWidget(w);
                           }
                       },
                       [&](QLayout* l) { layout->addLayout(l); },
                       [&](Space s) { layout->addSpacing(s.size); },
                       [&](Stretch s) { layout->addStretch(s.factor); },
                       [&](const Cell& c) {
                           if (c.layout) {
                               layout->addLayout(c.layout, c.stretch);
                           } else if (c.widget) {
                               layout->addWidget(c.widget, c.stretch, c.alignment);
                           }
                       },
                   },
                   item.m_item);
    }
}

} // namespace kelvory
