#pragma once

#include "shell/kit/icons.h"

#include <QPushButton>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;

namespace kelvory {

class ProgressRing;

// Sets the style sheet's look of a widget (see kit_roles.h).
void setRole(QWidget* widget, const char* role);
// A label for program and user texts alike: plain text, never rich text.
QLabel* plainLabel(QWidget* parent, const char* objectName, const char* role = nullptr);

// A text field with its caption above and its check's message below. The field is marked
// invalid (red outline) while a message is shown.
class LabeledField : public QWidget {
    Q_OBJECT
public:
    explicit LabeledField(QLineEdit* edit, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    void setCaption(const QString& caption);
    // An empty text removes the message.
    void setError(const QString& error);
    QString error() const;
    QLabel* errorLabel() const { return m_error; }

private:
    QLabel* m_caption;
    QLineEdit* m_edit;
    QLabel* m_error;
};

// A glyph at the start of a line edit, recoloured with the theme.
void addLeadingIcon(QLineEdit* edit, IconGlyph glyph);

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
    QToolButton* addAction(IconGlyph glyph, const char* objectName);
    void setTitle(const QString& title);
    QString title() const;

private:
    QToolButton* makeButton(IconGlyph glyph, const char* objectName);

    QHBoxLayout* m_row;
    QLabel* m_title;
    std::vector<std::pair<QToolButton*, IconGlyph>> m_buttons;
};

// Lays a form page out in screen: the app bar on top, the content in a centred scrolling column,
// both over the screen background.
void fillFormPage(QWidget* screen, AppBar* appBar, QWidget* content);

// The error snack bar of the screen's window, when it has one.
void showErrorSnackBar(const QWidget* screen, const QString& text);

// The fixed vertical gaps of the forms, in logical pixels.
void addGap(QBoxLayout* layout, int pixels);

} // namespace kelvory
