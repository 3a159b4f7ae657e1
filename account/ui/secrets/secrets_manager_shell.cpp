/*
 * Builds a page with an app bar, three checkable tool buttons and, below them, a body that holds
 * one live tab widget at a time. A click goes from the button group to showTab, which checks the
 * button, deletes the old tab widget, builds the new one and has paintTabs recolour the icons. The
 * positions 0, 1 and 2 tie a button to its glyph, name, label and widget, so the tables, the
 * labels and the switch must keep the same order.
 */
#include "account/ui/secrets/secrets_manager_shell.h"

#include "account/ui/account_widgets.h"
#include "account/ui/secrets/machine_accounts_tab.h"
#include "account/ui/secrets/secret_items_tab.h"
#include "account/ui/secrets/secrets_projects_tab.h"
#include "account/ui/secrets/secrets_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/themed_icon.h"
#include "kit/widgets/accessible_roles.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/screen_background.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {
constexpr IconGlyph kTabGlyphs[] = {icons::folderOpen, icons::vpnKey, secretsIcons::memory};
constexpr const char* kTabNames[] = {"projectsTabButton", "secretsTabButton", "machineAccountsTabButton"};
} // namespace

SecretsManagerShell::SecretsManagerShell(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_appBar(makeAccountAppBar(this)),
      m_group(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("SecretsManagerShell"));
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(8, 0, 8, 4);
    tabRow->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        auto* tab = new QToolButton(page);
        tab->setObjectName(QString::fromLatin1(kTabNames[i]));
        tab->setCheckable(true);
        tab->setAutoRaise(true);
        tab->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tab->setIconSize(QSize(22, 22));
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tab->setCursor(Qt::PointingHandCursor);
        setRole(tab, roles::kTab);
        setAccessibleRole(tab, QAccessible::PageTab);
        // The id i is what idClicked hands to showTab. The group is exclusive by default, so
        // checking one tab unchecks the others.
        m_group->addButton(tab, i);
        m_tabs[static_cast<std::size_t>(i)] = tab;
        tabRow->addWidget(tab, 1);
    }
    column->addLayout(tabRow);
    auto* bodyHolder = new QWidget(page);
    m_body = new QStackedLayout(bodyHolder);
    column->addWidget(bodyHolder, 1);
    Column{new ScreenBackground(page, this)}.margins(0).attachTo(this);

    connect(m_group, &QButtonGroup::idClicked, this, &SecretsManagerShell::showTab);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_appBar->setTitle(l.secretsManager());
        const QString labels[] = {l.projects(), l.allSecrets(), l.machineAccounts()};
        for (int i = 0; i < 3; ++i) {
            m_tabs[static_cast<std::size_t>(i)]->setText(buttonText(labels[i]));
            m_tabs[static_cast<std::size_t>(i)]->setAccessibleName(labels[i]);
        }
    });
    // m_current starts at -1, so this first call passes showTab's guard. It comes last because
    // showTab needs m_tabs and m_body to be filled.
    showTab(0);
}

void SecretsManagerShell::paintTabs() {
    // The sheet colours the checked tab's label and line; its icon takes the same colour.
    for (int i = 0; i < 3; ++i) {
        QToolButton* tab = m_tabs[static_cast<std::size_t>(i)];
        tab->setIcon(themedIcon(
            kTabGlyphs[i], tab->isChecked() ? &ColorScheme::primary : &ColorScheme::onSurfaceVariant, 22));
    }
}

void SecretsManagerShell::showTab(int index) {
    // Clicking the tab already shown leaves its widget and list alone; an index outside 0 to 2 is
    // dropped before it can reach m_tabs.
    if (index == m_current || index < 0 || index > 2) {
        return;
    }
    m_current = index;
    // setChecked does not emit idClicked, so checking the button here does not call showTab again.
    m_tabs[static_cast<std::size_t>(index)]->setChecked(true);
    // The tab left is dropped with its list; showing it again fetches the list anew.
    if (m_content) {
        // removeWidget only takes the widget out of the layout, so it has to be deleted as well.
        // The deletion is immediate: code running inside the tab being left must not call showTab
        // directly.
        m_body->removeWidget(m_content);
        delete m_content;
        m_content = nullptr;
    }
    switch (index) {
    case 0:
        m_content = new SecretsProjectsTab(m_container);
        break;
    case 1:
        m_content = new SecretItemsTab(m_container);
        break;
    default:
        m_content = new MachineAccountsTab(m_container);
        break;
    }
    m_body->addWidget(m_content);
    m_body->setCurrentWidget(m_content);
    // Has to follow setChecked, because paintTabs picks each colour from isChecked.
    paintTabs();
}

} // namespace kelvory
