/*
 * Makes a form's error line and switches it, together with the field's invalid property, by
 * whether the text is empty.
 */
#include "kit/widgets/field_error.h"

#include "kit/kit_roles.h"
#include "kit/widgets/page_widgets.h"

#include <QLabel>
#include <QStyle>

namespace kelvory {

QLabel* fieldErrorLabel(QWidget* parent, const char* objectName) {
    QLabel* label = plainLabel(parent, objectName, roles::kError);
    label->hide();
    return label;
}

void showFieldError(QLabel* label, const QString& text, QWidget* field) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
    if (field != nullptr) {
        field->setProperty("invalid", !text.isEmpty());
        // A changed property does not restyle a widget by itself; unpolishing and polishing make
        // the style sheet match it again.
        field->style()->unpolish(field);
        field->style()->polish(field);
    }
}

} // namespace kelvory
