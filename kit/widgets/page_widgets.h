#pragma once

#include "kit/icons.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/progress_ring.h"

#include <QPushButton>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace kelvory {

class ProgressRing;

// Sets the style sheet's look of a widget (see kit_roles.h).
void setRole(QWidget* widget, const char* role);
// Sets the widget's tone (kit_roles.h) and styles it again, so a changed tone shows at once.
void setTone(QWidget* widget, const char* tone);
// A label for program and user texts alike: plain text, never rich text.
QLabel* plainLabel(QWidget* parent, const char* objectName, const char* role = nullptr);

// A button that shows a progress ring, and optionally a text beside it, in place of its label
// while busy. It is disabled while busy.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(int ringSize, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return m_label; }
    void setBusy(bool busy, const QString& busyText = {});
    bool isBusy() const { return m_busy; }
    // The text shown beside the ring while busy.
    QString busyText() const;

private:
    QString m_label;
    bool m_busy = false;
    QWidget* m_busyRow;
    ProgressRing* m_ring;
    QLabel* m_busyText;
};

// The bar at the top of a page: an optional leading button, a title, trailing actions.
class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(QWidget* parent = nullptr);
    // An icon button at the start (usually the back arrow), named for tests and screen readers.
    QToolButton* setLeading(IconGlyph glyph, const char* objectName);
    // The back arrow there, its tooltip and accessible name the catalogue's "Back".
    QToolButton* setBackButton(const char* objectName);
    QToolButton* addAction(IconGlyph glyph, const char* objectName);
    void setTitle(const QString& title);
    QString title() const;

private:
    QToolButton* makeButton(IconGlyph glyph, const char* objectName);

    QHBoxLayout* m_row;
    QLabel* m_title;
};

// Lays a form page out in screen: the bar (an AppBar or a page's own) on top, the content in a
// scrolling column centred across (and, as placement says, down), both over the screen
// background. Actions, when given, stay in view below the column: a form taller than the window
// never hides its Save.
void fillFormPage(QWidget* screen, QWidget* bar, QWidget* content,
                  PanelPlacement placement = PanelPlacement::centred, QWidget* actions = nullptr);

} // namespace kelvory
