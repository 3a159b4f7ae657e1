#include "account/ui/remote_wiped_screen.h"

#include "account/ui/account_widgets.h"

#include "kit/kit_roles.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/screen_background.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace kelvory {

RemoteWipedScreen::RemoteWipedScreen(ExitApp exitApp, QWidget* parent)
    : QWidget(parent), m_exitApp(exitApp ? std::move(exitApp) : ExitApp([] { std::_Exit(0); })) {
    setObjectName(QStringLiteral("RemoteWipedScreen"));

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("remoteWipedContent"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    m_icon = makeIconLabel(icons::deleteSweep, 96, column, roles::kError);
    m_icon->setObjectName(QStringLiteral("remoteWipedIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_title = plainLabel(column, "remoteWipedTitle", roles::kHeadline);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    m_explanation = plainLabel(column, "remoteWipedExplanation", roles::kMuted);
    m_explanation->setAlignment(Qt::AlignCenter);
    m_explanation->setWordWrap(true);
    layout->addWidget(m_explanation);
    layout->addSpacing(8);
    m_exit = makeActionButton(column, "remoteWipedExit", ButtonLook::filledError, accountIcons::exitToApp);
    layout->addWidget(m_exit, 0, Qt::AlignHCenter);
    connect(m_exit, &QPushButton::clicked, this, [this] { m_exitApp(); });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ScreenBackground(new CenteredFormPanel(column, nullptr, 480)));

    bindTexts(this, [this](const AppLocalizations& l) {
        m_title->setText(l.deviceWipedTitle());
        m_explanation->setText(l.deviceWipedExplanation());
        m_exit->setText(buttonText(l.closeTheApp()));
        m_exit->setAccessibleName(l.closeTheApp());
    });
}

} // namespace kelvory
