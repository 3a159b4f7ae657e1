/*
 * Shows the active vault profile on a pill button and lets the user switch through a menu. A click
 * builds a fresh menu whose actions carry a string, and selectProfileFromMenu() turns that string
 * into a page change or a selection on the notifier. The pill isn't redrawn there: the notifier's
 * changed signal runs render(), as does the text binding.
 */
#include "shell/profiles/vault_profile_switcher.h"

#include "shell/profiles/profile_choices.h"

#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"

#include "platform/run_for.h"
#include "session/vault/vault_profiles_notifier.h"

#include <QMenu>

namespace kelvory {

namespace {
const QString kSwitcherTag = QStringLiteral("VaultProfileSwitcher");

// Buttons and menus read a single & as a shortcut mark, so it is doubled: "R&D" becomes "R&&D" and
// is shown as "R&D".
QString menuText(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}
} // namespace

VaultProfileSwitcher::VaultProfileSwitcher(ProviderContainer& container, QWidget* parent)
    : QPushButton(parent), m_profiles(container.read(VaultProfilesProvider)) {
    setObjectName(QStringLiteral("VaultProfileSwitcher"));
    setProperty(roles::kProperty, QString::fromLatin1(roles::kOutlinedButton));
    setStyleSheet(QStringLiteral("QPushButton { min-height: 32px; border-radius: 16px; padding: 0 10px; }"));
    setIconSize(QSize(16, 16));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, &VaultProfileSwitcher::openMenu);
    connect(m_profiles.get(), &VaultProfilesNotifier::changed, this, &VaultProfileSwitcher::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        setToolTip(l.switchProfile());
        render();
    });
}

void VaultProfileSwitcher::render() {
    const auto l = AppLocalizations::of(this);
    const std::optional<VaultProfile> active = m_profiles->activeProfile();
    m_name = active ? active->name : l->allProfiles();
    setIcon(active ? glyphIcon(profileIconFor(active->iconCodePoint),
                               QColor::fromRgba(static_cast<QRgb>(active->colorValue)), 16)
                   : themedIcon(icons::people, &ColorScheme::onSurface, 16));
    // Elided before the ampersands are doubled, so the 120 px are measured on the visible text and
    // the cut can't split a pair. m_name keeps the full name for the accessible name and
    // shownName().
    const QString elided = fontMetrics().elidedText(m_name, Qt::ElideRight, 120);
    setText(menuText(elided) + QStringLiteral("  ") + icons::expandMore.text());
    setAccessibleName(l->switchProfile() + QStringLiteral(": ") + m_name);
}

QMenu* VaultProfileSwitcher::buildMenu() {
    const auto l = AppLocalizations::of(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("profileMenu"));
    // Without a value the list is empty, and the menu offers just all items and the manager.
    const VaultProfiles profiles = m_profiles->value().value_or(VaultProfiles{});
    QAction* all =
        menu->addAction(themedIcon(icons::people, &ColorScheme::onSurface, 18), menuText(l->allProfiles()));
    all->setData(kAll);
    all->setCheckable(true);
    all->setChecked(!m_profiles->activeProfile());
    if (!profiles.profiles.isEmpty()) {
        menu->addSeparator();
        for (const VaultProfile& profile : profiles.profiles) {
            QAction* entry =
                menu->addAction(glyphIcon(profileIconFor(profile.iconCodePoint),
                                          QColor::fromRgba(static_cast<QRgb>(profile.colorValue)), 18),
                                menuText(profile.name));
            entry->setData(profile.id);
            entry->setCheckable(true);
            entry->setChecked(profiles.activeProfileId == profile.id);
        }
    }
    menu->addSeparator();
    QAction* manage = menu->addAction(themedIcon(icons::settings, &ColorScheme::onSurface, 18),
                                      menuText(l->manageProfiles()));
    manage->setData(kManage);
    return menu;
}

void VaultProfileSwitcher::openMenu() {
    QMenu* menu = buildMenu();
    // Each opening makes a new menu as a child of the button, so without this flag closed menus
    // would pile up until the button is destroyed. popup() returns at once, so the menu can't be
    // deleted here.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::triggered, this,
            [this](QAction* action) { selectProfileFromMenu(action->data().toString()); });
    menu->popup(mapToGlobal(QPoint(0, height())));
}

void VaultProfileSwitcher::selectProfileFromMenu(const QString& value) {
    // Tested first, so opening the manager leaves the selection alone. kAll leaves id empty, which
    // selects no profile; any other value is taken as a profile id without a look at the list.
    if (value == kManage) {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->push(VaultProfilesRoute{});
        }
        return;
    }
    std::optional<QString> id;
    if (value != kAll) {
        id = value;
    }
    runFor(this, m_profiles->selectProfile(id), kSwitcherTag);
}

} // namespace kelvory
