/*
 * Small stateless helpers for the editor's buttons and dialogs.
 */
#include "shell/editor/editor_support.h"

#include "kit/kit_roles.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace kelvory::editorui {

void setTip(QToolButton* button, const QString& tooltip) {
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
}

QString escapedForButton(QString text) {
    // "R&D" becomes "R&&D", which a button draws as "R&D".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QDialogButtonBox* okCancelButtons(QDialog* dialog) {
    // Neither accepted nor rejected is connected here: each dialog decides what OK does, and the
    // one that creates a folder stays open until that has worked.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    for (QAbstractButton* b : buttons->buttons()) {
        b->setProperty(roles::kProperty, roles::kTextButton);
    }
    return buttons;
}

} // namespace kelvory::editorui
