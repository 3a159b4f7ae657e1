#include "shell/entry/standalone_form.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/widgets/brand_widgets.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/screen_background.h"
#include "shell/entry/entry_widgets.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvory {

StandaloneFormPage::StandaloneFormPage(QWidget* screen) : m_content(new QWidget) {
    auto* logo = new BrandLogo(60, m_content);
    m_title = plainLabel(m_content, "formTitle", roles::kHeadline);
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_subtitle = plainLabel(m_content, "formSubtitle", roles::kMuted);
    m_subtitle->setAlignment(Qt::AlignCenter);
    auto* card = new QFrame(m_content);
    card->setObjectName(QStringLiteral("formCard"));
    card->setProperty(roles::kProperty, QString::fromLatin1(roles::kCard));
    m_form = new QVBoxLayout(card);
    m_form->setContentsMargins(20, 20, 20, 20);
    m_form->setSpacing(0);
    m_below = new QVBoxLayout;
    m_below->setSpacing(0);
    Column{Stretch{1}, Cell{logo, 0, Qt::AlignHCenter},
           Space{24},  m_title,
           Space{8},   m_subtitle,
           Space{32},  card,
           m_below,    Stretch{1}}
        .margins(0)
        .spacing(0)
        .attachTo(m_content);

    Column{new ScreenBackground(new CenteredFormPanel(m_content))}.margins(0).attachTo(screen);
}

} // namespace kelvory
