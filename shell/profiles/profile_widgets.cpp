/*
 * Builds the top bar shared by the profile pages: a back button, a stretched title and an optional
 * action. The title label is handed back without text through `title`, which must not be null, and
 * the caller fills it in.
 */
#include "shell/profiles/profile_widgets.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/screen_background.h"

#include <QLabel>
#include <QToolButton>

namespace kelvory {

QWidget* profilePageBar(QWidget* page, QLabel** title, QWidget* action) {
    auto* bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("profilePageBar"));
    bar->setMinimumHeight(56);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setProperty(roles::kProperty, QString::fromLatin1(roles::kIconButton));
    back->setIconSize(QSize(24, 24));
    back->setIcon(themedIcon(icons::arrowBack, &ColorScheme::onSurface, 24));
    // The navigator is looked up at the click, not while the bar is built, when the page need not
    // have been pushed yet.
    QObject::connect(back, &QToolButton::clicked, page, [page] {
        if (Navigator* navigator = Navigator::of(page)) {
            navigator->pop();
        }
    });
    bindTexts(back, [back](const AppLocalizations& l) {
        back->setToolTip(l.back());
        back->setAccessibleName(l.back());
    });
    *title = new QLabel(bar);
    (*title)->setObjectName(QStringLiteral("pageTitle"));
    (*title)->setTextFormat(Qt::PlainText);
    QFont font = (*title)->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    (*title)->setFont(font);
    // Stretch 1 on the title pushes the action to the far end.
    Row{back, Cell{*title, 1}, action}.margins(8, 8, 16, 8).attachTo(bar);
    return bar;
}

} // namespace kelvory
