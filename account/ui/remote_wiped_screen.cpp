/*
 * Builds a centred page with an icon, a title, an explanation and an exit button. The click calls
 * the stored exit function; the wording is set in a bindTexts callback.
 */
#include "account/ui/remote_wiped_screen.h"

#include "account/ui/account_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/screen_background.h"

#include <QLabel>
#include <QPushButton>

#include <cstdlib>

namespace kelvory {

// An empty exitApp is replaced by a function that calls std::_Exit(0), so m_exitApp can be called
// on a click without a check; calling an empty std::function would throw. std::_Exit ends the
// process without running static destructors or atexit handlers, so code that relies on those must
// not expect them after this button. A caller's own function replaces this behaviour entirely.
RemoteWipedScreen::RemoteWipedScreen(ExitApp exitApp, QWidget* parent)
    : QWidget(parent), m_exitApp(exitApp ? std::move(exitApp) : ExitApp([] { std::_Exit(0); })) {
    setObjectName(QStringLiteral("RemoteWipedScreen"));

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("remoteWipedContent"));
    m_icon = makeIconLabel(icons::deleteSweep, 96, column, roles::kError);
    m_icon->setObjectName(QStringLiteral("remoteWipedIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    m_title = plainLabel(column, "remoteWipedTitle", roles::kHeadline);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_explanation = plainLabel(column, "remoteWipedExplanation", roles::kMuted);
    m_explanation->setAlignment(Qt::AlignCenter);
    m_explanation->setWordWrap(true);
    m_exit = makeActionButton(column, "remoteWipedExit", ButtonLook::filledError, accountIcons::exitToApp);
    Column{Cell{m_icon, 0, Qt::AlignHCenter}, m_title, m_explanation, Space{8},
           Cell{m_exit, 0, Qt::AlignHCenter}}
        .margins(0)
        .spacing(16)
        .attachTo(column);
    connect(m_exit, &QPushButton::clicked, this, [this] { m_exitApp(); });

    Column{new ScreenBackground(new CenteredFormPanel(column, nullptr, 480))}.margins(0).attachTo(this);

    bindTexts(this, [this](const AppLocalizations& l) {
        m_title->setText(l.deviceWipedTitle());
        m_explanation->setText(l.deviceWipedExplanation());
        m_exit->setText(buttonText(l.closeTheApp()));
        m_exit->setAccessibleName(l.closeTheApp());
    });
}

} // namespace kelvory
