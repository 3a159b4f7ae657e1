#pragma once

#include <QFrame>
#include <QPixmap>
#include <QScrollArea>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kelvory {

// A 1 px line in the theme's divider colour, across (horizontal) or between panes (vertical).
// The colour comes from the app's style sheet, so the line follows a theme change.
QFrame* makeDivider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal);

// A card (surface container, 16 px radius, faint outline) holding a column, with an optional
// title in the section style.
class SectionCard : public QFrame {
    Q_OBJECT
public:
    explicit SectionCard(const QString& title = {}, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const;
    QVBoxLayout* contentLayout() const { return m_content; }

private:
    QLabel* m_title;
    QVBoxLayout* m_content;
};

} // namespace kelvory
