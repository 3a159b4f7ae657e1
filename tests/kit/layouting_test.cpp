#include "kit/layouting.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace kelvory {
namespace {

// Everything of a layout that moves a pixel: its class, margins, spacing and, in order, each item
// with its stretch factor, alignment and, for a gap or stretch, its size hint and policy.
QString describe(QLayout* layout) {
    auto* box = qobject_cast<QBoxLayout*>(layout);
    const QMargins m = layout->contentsMargins();
    QString out = QStringLiteral("%1[%2,%3,%4,%5 s%6 p%7]{")
                      .arg(QString::fromLatin1(layout->metaObject()->className()))
                      .arg(m.left())
                      .arg(m.top())
                      .arg(m.right())
                      .arg(m.bottom())
                      .arg(layout->spacing())
                      .arg(layout->parent() ? layout->parent()->objectName() : QStringLiteral("-"));
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        out += QStringLiteral(" (x%1 a%2 ").arg(box->stretch(i)).arg(int(item->alignment()));
        if (QWidget* w = item->widget()) {
            out += w->objectName() + QStringLiteral(" p") + w->parentWidget()->objectName();
        } else if (QLayout* inner = item->layout()) {
            out += describe(inner);
        } else if (QSpacerItem* spacer = item->spacerItem()) {
            out += QStringLiteral("gap %1x%2 %3/%4")
                       .arg(spacer->sizeHint().width())
                       .arg(spacer->sizeHint().height())
                       .arg(int(spacer->sizePolicy().horizontalPolicy()))
                       .arg(int(spacer->sizePolicy().verticalPolicy()));
        }
        out += QLatin1Char(')');
    }
    return out + QLatin1Char('}');
}

// Two copies of one small dialog: the builder's layout must match the hand-made one item for item.
struct Dialog {
    Dialog() {
        window.setObjectName(QStringLiteral("window"));
        for (QWidget* w : std::initializer_list<QWidget*>{&title, &icon, &cancel, &ok}) {
            w->setParent(&window);
        }
        title.setObjectName(QStringLiteral("title"));
        icon.setObjectName(QStringLiteral("icon"));
        cancel.setObjectName(QStringLiteral("cancel"));
        ok.setObjectName(QStringLiteral("ok"));
    }
    QWidget window;
    QLabel title;
    QLabel icon;
    QPushButton cancel;
    QPushButton ok;
};

TEST(LayoutingTest, BuildsTheSameLayoutAsTheHandMadeOne) {
    Dialog hand;
    auto* column = new QVBoxLayout(&hand.window);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(&hand.icon, 0, Qt::AlignTop);
    head->addWidget(&hand.title, 1);
    column->addLayout(head);
    column->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(&hand.cancel);
    buttons->addWidget(&hand.ok);
    column->addLayout(buttons, 2);
    column->addStretch();

    Dialog built;
    QPushButton* absent = nullptr;
    QBoxLayout* layout =
        Column{
            Row{Cell{&built.icon, 0, Qt::AlignTop}, Cell{&built.title, 1}}.spacing(12),
            Space{16},
            Cell{Row{Stretch{1}, &built.cancel, absent, &built.ok}, 2},
            Stretch{},
        }
            .margins(24, 24, 24, 16)
            .spacing(0)
            .attachTo(&built.window);

    EXPECT_EQ(built.window.layout(), layout);
    EXPECT_EQ(describe(layout), describe(column));
}

TEST(LayoutingTest, AddsANestedBoxToTheEndOfALayoutWithItsStretch) {
    Dialog hand;
    auto* column = new QVBoxLayout(&hand.window);
    column->addWidget(&hand.title);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 0);
    row->addWidget(&hand.cancel);
    row->addStretch(1);
    column->addLayout(row, 1);

    Dialog built;
    auto* builtColumn = new QVBoxLayout(&built.window);
    builtColumn->addWidget(&built.title);
    QBoxLayout* builtRow = Row{&built.cancel, Stretch{1}}.margins(0, 4, 0, 0).addTo(builtColumn, 1);

    EXPECT_EQ(builtRow->parent(), builtColumn);
    EXPECT_EQ(describe(builtColumn), describe(column));
}

} // namespace
} // namespace kelvory
