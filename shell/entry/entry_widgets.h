#pragma once

#include "kit/icons.h"
// The page bar, the busy button and the label helpers live in the kit, beside the feature
// screens that use them too.
#include "kit/widgets/page_widgets.h"

#include <QString>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QLineEdit;

namespace kelvory {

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

// The error snack bar of the screen's window, when it has one.
void showErrorSnackBar(const QWidget* screen, const QString& text);

// The fixed vertical gaps of the forms, in logical pixels.
void addGap(QBoxLayout* layout, int pixels);

} // namespace kelvory
