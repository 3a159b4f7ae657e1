/*
 * Provides the captioned text field of the entry forms and small helpers for icons, gaps and error
 * messages. The field wraps a line edit made by the caller, and one call to set the error updates
 * the message, the accessible description and the outline together.
 */
#include "shell/entry/entry_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/snack_bar_host.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace kelvory {

LabeledField::LabeledField(QLineEdit* edit, QWidget* parent)
    : QWidget(parent), m_caption(plainLabel(this, "fieldCaption", roles::kMuted)), m_edit(edit),
      m_error(plainLabel(this, "fieldError", roles::kError)) {
    // The field becomes the edit's parent and so deletes it with itself.
    edit->setParent(this);
    Column{m_caption, edit, m_error}.margins(0).spacing(4).attachTo(this);
    m_caption->setBuddy(edit);
    m_error->hide();
}

void LabeledField::setCaption(const QString& caption) {
    m_caption->setText(caption);
    setFieldName(m_edit, caption);
}

void LabeledField::setError(const QString& error) {
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    m_edit->setAccessibleDescription(error);
    m_edit->setProperty("invalid", !error.isEmpty());
    // Qt does not restyle a widget when a dynamic property changes. Unpolishing and polishing
    // applies the rules that depend on "invalid" again; without it the old outline would stay.
    m_edit->style()->unpolish(m_edit);
    m_edit->style()->polish(m_edit);
}

QString LabeledField::error() const {
    // Visibility is asked relative to this field, so a message counts even while the window itself
    // is not shown.
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

void addLeadingIcon(QLineEdit* edit, IconGlyph glyph) {
    QAction* action = addFieldIcon(edit, themedIcon(glyph, &ColorScheme::onSurfaceVariant));
    action->setObjectName(QStringLiteral("leadingIcon"));
}

void showErrorSnackBar(const QWidget* screen, const QString& text) {
    if (SnackBarHost* host = SnackBarHost::of(screen)) {
        host->showError(text);
    }
}

void addGap(QBoxLayout* layout, int pixels) {
    layout->addSpacing(pixels);
}

} // namespace kelvory
