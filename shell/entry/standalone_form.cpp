#include "shell/entry/standalone_form.h"

#include "kit/kit_roles.h"
#include "kit/widgets/brand_widgets.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/screen_background.h"
#include "shell/entry/entry_widgets.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvory {

StandaloneFormPage::StandaloneFormPage(QWidget* screen) : m_content(new QWidget) {
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new BrandLogo(60, m_content), 0, Qt::AlignHCenter);
    addGap(column, 24);
    m_title = plainLabel(m_content, "formTitle", roles::kHeadline);
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    addGap(column, 8);
    m_subtitle = plainLabel(m_content, "formSubtitle", roles::kMuted);
    m_subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(m_subtitle);
    addGap(column, 32);
    auto* card = new QFrame(m_content);
    card->setObjectName(QStringLiteral("formCard"));
    card->setProperty(roles::kProperty, QString::fromLatin1(roles::kCard));
    m_form = new QVBoxLayout(card);
    m_form->setContentsMargins(20, 20, 20, 20);
    m_form->setSpacing(0);
    column->addWidget(card);
    m_below = new QVBoxLayout;
    m_below->setSpacing(0);
    column->addLayout(m_below);
    column->addStretch(1);

    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenBackground(new CenteredFormPanel(m_content)));
}

} // namespace kelvory
