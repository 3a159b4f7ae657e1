/*
 * Checks the layout builders mostly by making one widget tree twice, with plain Qt calls and with
 * the builder, and comparing the two. Boxes are dumped to text by describe and grids by
 * describeGrid, so a difference shows as two unequal strings. The twin trees hold different widget
 * objects, so items are matched by object name. Forms, scroll pages and one branch of the
 * conditional item have no hand-made twin and are queried directly.
 */
#include "kit/layouting.h"

#include <gtest/gtest.h>

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace kelvory {
namespace {

// Everything of a layout that moves a pixel: its class, margins, spacing and, in order, each item
// with its stretch factor, alignment and, for a gap or stretch, its size hint and policy.
QString describe(QLayout* layout) {
    // Stretch factors exist only on box layouts, and the loop reads them through this pointer, so
    // a layout with items passed here, nested ones included, must be a QBoxLayout.
    auto* box = qobject_cast<QBoxLayout*>(layout);
    const QMargins m = layout->contentsMargins();
    // The first test's outer column starts as "QVBoxLayout[24,24,24,16 s0 pwindow]{". A nested
    // layout's parent is the outer layout, which has no name, so nothing follows its p; a layout
    // with no parent shows a dash.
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
        // AlignTop is 32, so the icon of the first test reads "(x0 a32 icon pwindow)".
        out += QStringLiteral(" (x%1 a%2 ").arg(box->stretch(i)).arg(int(item->alignment()));
        if (QWidget* w = item->widget()) {
            // The parent's name is part of the text because placing a widget must also leave it a
            // child of the right window.
            out += w->objectName() + QStringLiteral(" p") + w->parentWidget()->objectName();
        } else if (QLayout* inner = item->layout()) {
            // Nested boxes are written out in full at their place, so an extra or missing box
            // around some items changes the text.
            out += describe(inner);
        } else if (QSpacerItem* spacer = item->spacerItem()) {
            // The policies tell a fixed gap from a stretch, which the size alone cannot do when
            // both are 0. A spacing of 16 in a column reads "gap 0x16", followed by its two
            // policies.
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
        // All four belong to the window from the start, so a widget that a test leaves out of its
        // layout still has its parent.
        for (QWidget* w : std::initializer_list<QWidget*>{&title, &icon, &cancel, &ok}) {
            w->setParent(&window);
        }
        title.setObjectName(QStringLiteral("title"));
        icon.setObjectName(QStringLiteral("icon"));
        cancel.setObjectName(QStringLiteral("cancel"));
        ok.setObjectName(QStringLiteral("ok"));
    }
    // Must stay the first member: members are destroyed in reverse order, so the four widgets
    // leave the window's child list before the window goes. The other way round, the window would
    // delete children that are members, not heap objects.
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
    // Made without a parent; addLayout below hands it to the column, which then owns it.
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
    // The default factor is 0, so the builder's empty Stretch has to become an expanding gap with
    // factor 0, not 1.
    column->addStretch();

    Dialog built;
    // A null widget in a row must add no item at all: the button row is compared with a hand-made
    // one of exactly three items, the stretch, cancel and ok.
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

    // attachTo has to return the very layout it installed, since callers go on working with that
    // pointer.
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
    // Two different stretches meet here: the one inside the row pushes cancel to the left, and the
    // one given to addTo is the row's own share of the column.
    QBoxLayout* builtRow = Row{&built.cancel, Stretch{1}}.margins(0, 4, 0, 0).addTo(builtColumn, 1);

    // The outer layout must have become the parent, or nobody would free the row.
    EXPECT_EQ(builtRow->parent(), builtColumn);
    EXPECT_EQ(describe(builtColumn), describe(column));
}

// Each item of a grid with its cell and spans, in order.
QString describeGrid(QGridLayout* grid) {
    // QGridLayout reports a single spacing only when the horizontal and vertical ones agree, and
    // -1 otherwise, so the 6 set in the test covers both directions.
    QString out = QStringLiteral("s%1:").arg(grid->spacing());
    for (int i = 0; i < grid->count(); ++i) {
        int row = 0;
        int column = 0;
        int rows = 0;
        int columns = 0;
        // The index follows the order of insertion, so the text checks that order as well as the
        // cells. The label spanning row 1 reads "l2@1,0+1x2a0".
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        QLayoutItem* item = grid->itemAt(i);
        const QString what = item->widget() ? item->widget()->objectName() : QStringLiteral("layout");
        out += QStringLiteral(" %1@%2,%3+%4x%5a%6")
                   .arg(what)
                   .arg(row)
                   .arg(column)
                   .arg(rows)
                   .arg(columns)
                   .arg(int(item->alignment()));
    }
    return out;
}

QList<QLabel*> labels(QWidget* parent, int count) {
    QList<QLabel*> out;
    for (int i = 0; i < count; ++i) {
        // The parent owns the labels, so the returned list may be dropped freely. Equal numbering
        // under both parents lets the two grids be compared by name.
        out << new QLabel(parent);
        out.back()->setObjectName(QStringLiteral("l%1").arg(i));
    }
    return out;
}

TEST(LayoutingTest, GridPlacesItemsRowByRowWithBreaksSpansAndWrapping) {
    QWidget hand;
    const QList<QLabel*> h = labels(&hand, 7);
    auto* grid = new QGridLayout(&hand);
    grid->setSpacing(6);
    grid->addWidget(h[0], 0, 0);
    grid->addWidget(h[1], 0, 1, Qt::AlignRight);
    grid->addWidget(h[2], 1, 0, 1, 2);
    // Column 0 of this row stays free, for the null widget in the built grid.
    grid->addWidget(h[3], 2, 1);
    grid->addWidget(h[4], 3, 0);
    grid->addWidget(h[5], 4, 0);
    grid->addWidget(h[6], 4, 1);

    QWidget built;
    const QList<QLabel*> b = labels(&built, 7);
    QLabel* absent = nullptr;
    // With two columns, b[0] and b[1] fill row 0, and the break after them adds nothing. The span
    // takes all of row 1, the null holds 2,0 and b[3] gets 2,1. b[4] wraps to 3,0, and the two
    // breaks together start just one new row, 4, for b[5] and b[6].
    QGridLayout* layout =
        Grid{b[0], Cell{b[1], 0, Qt::AlignRight}, br, Span{2, b[2]}, absent, b[3], b[4], br, br, b[5], b[6]}
            .wrapAt(2)
            .spacing(6)
            .attachTo(&built);
    // A null widget leaves its cell empty, and a break after a row that wrapped (or after another
    // break) leaves no empty row.
    EXPECT_EQ(built.layout(), layout);
    EXPECT_EQ(describeGrid(layout), describeGrid(grid));

    // Tiles made in a loop go in as a list.
    QWidget loop;
    std::vector<LayoutItem> tiles;
    for (QLabel* tile : labels(&loop, 7)) {
        tiles.emplace_back(tile);
    }
    // make gives a layout that no widget owns, unlike attachTo.
    QGridLayout* wrapped = Grid(tiles).wrapAt(3).make();
    int row = 0;
    int column = 0;
    int rows = 0;
    int columns = 0;
    // Seven tiles in rows of three: the last has index 6, so it opens the third row at 2,0.
    wrapped->getItemPosition(6, &row, &column, &rows, &columns);
    EXPECT_EQ(std::make_pair(row, column), std::make_pair(2, 0));
    // Deleting the layout frees its items but not the labels, which belong to the loop widget.
    delete wrapped;
}

TEST(LayoutingTest, FormMakesLabelledLoneAndSharedRows) {
    QWidget built;
    auto* nameLabel = new QLabel(&built);
    auto* name = new QLineEdit(&built);
    auto* note = new QLabel(&built);
    auto* urlLabel = new QLabel(&built);
    auto* url = new QLineEdit(&built);
    auto* test = new QPushButton(&built);
    QLineEdit* absent = nullptr;
    // Breaks part the rows: a label with its field, then the lone note, then a label with two
    // widgets sharing the field. The null field vanishes and the doubled break makes no empty row,
    // which leaves three rows.
    QFormLayout* form =
        Form{nameLabel, name, absent, br, note, br, br, urlLabel, url, test}.spacing(4).attachTo(&built);

    ASSERT_EQ(form->rowCount(), 3);
    EXPECT_EQ(form->spacing(), 4);
    EXPECT_EQ(form->itemAt(0, QFormLayout::LabelRole)->widget(), nameLabel);
    EXPECT_EQ(form->itemAt(0, QFormLayout::FieldRole)->widget(), name);
    // A widget alone in its row takes the full width instead of the label column.
    EXPECT_EQ(form->itemAt(1, QFormLayout::SpanningRole)->widget(), note);
    EXPECT_EQ(form->itemAt(2, QFormLayout::LabelRole)->widget(), urlLabel);
    // Two widgets cannot both sit in one field cell, so an inner layout holds them; for a single
    // widget this would be null.
    QLayout* fields = form->itemAt(2, QFormLayout::FieldRole)->layout();
    ASSERT_NE(fields, nullptr);
    ASSERT_EQ(fields->count(), 2);
    EXPECT_EQ(fields->itemAt(0)->widget(), url);
    EXPECT_EQ(fields->itemAt(1)->widget(), test);
}

TEST(LayoutingTest, ConditionPlacesOneBranchAndNeverMakesTheOther) {
    Dialog hand;
    auto* column = new QVBoxLayout(&hand.window);
    column->addWidget(&hand.title);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 0, 12, 8);
    row->addWidget(&hand.ok);
    column->addLayout(row);
    column->addWidget(&hand.cancel);

    for (const bool shown : {true, false}) {
        // A fresh dialog each round, because a widget can hold only one layout.
        Dialog built;
        QBoxLayout* layout =
            Column{
                &built.title,
                If{shown, {Row{&built.ok}.margins(12, 0, 12, 8)}, {Space{8}}},
                If{!shown, {Row{&built.icon}}},
                &built.cancel,
            }
                .attachTo(&built.window);
        if (shown) {
            EXPECT_EQ(describe(layout), describe(column));
        } else {
            // Title, the 8 pixel gap, the icon's row and cancel make four. When shown is true
            // there are three, as the second condition has no other branch and adds nothing.
            ASSERT_EQ(layout->count(), 4);
            EXPECT_NE(layout->itemAt(1)->spacerItem(), nullptr);
            EXPECT_EQ(layout->itemAt(2)->layout()->itemAt(0)->widget(), &built.icon);
        }
        // Only the layouts placed exist: the branch not taken made none that could leak.
        EXPECT_EQ(built.window.findChildren<QLayout*>().size(), 2);
    }
}

TEST(LayoutingTest, AppendsItemsToALayoutThatExistsWithNoBoxAroundThem) {
    Dialog hand;
    auto* column = new QVBoxLayout(&hand.window);
    column->addWidget(&hand.title);
    column->addSpacing(8);
    column->addWidget(&hand.ok, 0, Qt::AlignLeft);

    Dialog built;
    auto* existing = new QVBoxLayout(&built.window);
    // The gap from the condition must land directly in the column; a box wrapped around it would
    // show up as a nested layout in the text.
    append(existing, {&built.title, If{true, {Space{8}}}, Cell{&built.ok, 0, Qt::AlignLeft}});
    EXPECT_EQ(describe(existing), describe(column));
}

TEST(LayoutingTest, ScrollPageIsTheFramelessVerticalShellWithItsContentInside) {
    QWidget screen;
    ScrollPage page(&screen);
    page.name("pageScroll").seeThrough();
    QWidget* content = page.content();
    // Holds only before finish: setting the widget on a scroll area moves it under the area's
    // viewport.
    EXPECT_EQ(content->parentWidget(), page.area());
    EXPECT_EQ(page.content(), content);
    auto* label = new QLabel(content);
    Column{label}.attachTo(content);
    QScrollArea* area = page.finish();

    EXPECT_EQ(area->parentWidget(), &screen);
    EXPECT_EQ(area->objectName(), QStringLiteral("pageScroll"));
    EXPECT_EQ(area->widget(), content);
    EXPECT_TRUE(area->widgetResizable());
    EXPECT_EQ(area->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(area->viewport()->autoFillBackground());

    // A layout given to finish is the content's.
    ScrollPage laidOut;
    auto* inside = new QLabel(laidOut.content());
    QScrollArea* laidOutArea = laidOut.finish(Column{inside}.margins(4));
    ASSERT_NE(laidOutArea->widget()->layout(), nullptr);
    EXPECT_EQ(laidOutArea->widget()->layout()->itemAt(0)->widget(), inside);
    EXPECT_EQ(laidOutArea->widget()->layout()->contentsMargins(), QMargins(4, 4, 4, 4));
    // This page had no parent, so the test owns the area; deleting it takes the viewport, content
    // and label along.
    delete laidOutArea;

    // Content made before the area goes in as it is; an opaque page keeps its viewport's fill.
    auto* made = new QWidget;
    ScrollPage opaque;
    // The area adopts the widget given here, so the delete below frees it too.
    EXPECT_EQ(opaque.finish(made)->widget(), made);
    EXPECT_TRUE(opaque.area()->viewport()->autoFillBackground());
    delete opaque.area();
}

} // namespace
} // namespace kelvory
