/*
 * Builds the small pieces the item pages share: value masks, icon buttons, selectable labels, the
 * page's back bar, snack messages and yes/no questions. Nothing here keeps state; messages,
 * questions and the back button look up their host or navigator from the widget at the moment of
 * use. A missing snack host drops the message, while a missing navigator makes the question open
 * as its own dialog.
 */
#include "shell/item/item_view_support.h"

#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/confirm_dialog.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QToolButton>
#include <algorithm>

namespace kelvory::itemview {

// Values under 6 or over 20 characters get the limit instead, so their exact length stays hidden:
// 3 gives 6 bullets, 12 gives 12, 40 gives 20.
QString lengthMask(const QString& value) {
    return QString(static_cast<int>(std::clamp<qsizetype>(value.size(), 6, 20)), QChar(0x2022));
}

namespace {
void placeIcon(QToolButton* button, const QIcon& icon, const QString& tooltip, int size) {
    button->setIcon(icon);
    button->setIconSize(QSize(size, size));
    button->setToolTip(tooltip);
    // Gives a screen reader the same words as the tooltip, since an icon has none.
    button->setAccessibleName(tooltip);
}
} // namespace

void setIconButton(QToolButton* button, IconGlyph glyph, QColor color, const QString& tooltip, int size) {
    placeIcon(button, glyphIcon(glyph, color, size), tooltip, size);
}

void setIconButton(QToolButton* button, IconGlyph glyph, SchemeColor color, const QString& tooltip,
                   int size) {
    placeIcon(button, themedIcon(glyph, color, size), tooltip, size);
}

QLabel* selectableLabel(QWidget* parent, const QString& text, const char* objectName) {
    QLabel* label = textLabel(parent, text, objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

QColor secondaryTextColor() {
    return currentScheme().onSurfaceVariant;
}

void showSnack(const QWidget* from, const QString& text, std::int64_t durationMs) {
    if (SnackBarHost* host = SnackBarHost::of(from)) {
        host->showMessage(text, durationMs);
    }
}

void showSnackError(const QWidget* from, const QString& text) {
    if (SnackBarHost* host = SnackBarHost::of(from)) {
        host->showError(text, kSnackBarMs);
    }
}

QWidget* makePageBar(QWidget* page, QLabel** title) {
    auto* bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("itemPageBar"));
    auto* line = new QHBoxLayout(bar);
    line->setContentsMargins(8, 6, 16, 6);
    line->setSpacing(8);
    QToolButton* back = iconButton(bar, "backButton", icons::arrowBack, currentScheme().onSurface, 22);
    // The navigator is looked up on the click, because the page may not be inside one yet while
    // its bar is being built.
    QObject::connect(back, &QToolButton::clicked, page, [page] {
        if (Navigator* navigator = Navigator::of(page)) {
            navigator->pop();
        }
    });
    line->addWidget(back);
    *title = textLabel(bar, QString(), "itemPageTitle", roles::kTitle);
    (*title)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With its width hint ignored and a stretch of 1, the title takes the space left over, and a
    // long one cannot widen the page.
    line->addWidget(*title, 1);
    bindTexts(bar, [back](const AppLocalizations& l) {
        back->setToolTip(l.close());
        back->setAccessibleName(l.close());
    });
    return bar;
}

void askConfirmation(QWidget* from, const QString& title, const QString& message, const QString& confirmLabel,
                     std::function<void(bool)> done) {
    if (Navigator* navigator = Navigator::of(from)) {
        ConfirmDialog::ask(*navigator, title, message, confirmLabel, true, std::move(done));
        return;
    }
    // Outside the main window's navigator (a widget shown on its own): the same dialog, modal
    // over the widget's window.
    auto* dialog = new ConfirmDialog(title, message, confirmLabel, true, from->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Closing the dialog in any way other than accepting it also ends in finished, so done gets
    // false then.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [done = std::move(done)](int result) { done(result == QDialog::Accepted); });
    dialog->open();
}

} // namespace kelvory::itemview
