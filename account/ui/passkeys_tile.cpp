/*
 * Shows an informational passkeys section in the settings, hidden until availability is confirmed.
 * The first show event subscribes to the availability provider; once that reports true, the
 * section appears and the tile subscribes to the passkey list as well. The list only decides the
 * colour of the fingerprint. Two flags keep these subscriptions from being made twice.
 */
#include "account/ui/passkeys_tile.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/registries.h"
#include "kit/settings_groups.h"
#include "kit/texts.h"
#include "kit/themed_icon.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/settings_rows.h"
#include "l10n/app_localizations.h"

#include "account/passkeys.h"
#include "account/passkeys_availability.h"

#include <QLabel>

namespace kelvory {

PasskeysTile::PasskeysTile(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("passkeysContent"));
    auto* header = new SectionHeader(icons::fingerprint, QString(), m_content);
    header->setObjectName(QStringLiteral("passkeysHeader"));
    auto* card = new QFrame(m_content);
    card->setObjectName(QStringLiteral("passkeysCard"));
    card->setProperty(roles::kProperty, roles::kCard);
    // It has no action and takes no focus: it only informs. Left enabled, so the fingerprint
    // keeps its colour.
    card->setFocusPolicy(Qt::NoFocus);
    m_icon = new ThemedIconLabel(card);
    m_icon->setObjectName(QStringLiteral("passkeysIcon"));
    m_title = settingsRowLabel(card, QStringLiteral("passkeysTitle"), false);
    m_subtitle = settingsRowLabel(card, QStringLiteral("passkeysSubtitle"), true);
    m_subtitle->setWordWrap(true);
    auto* chevron = new ThemedIconLabel(card);
    chevron->setIcon(themedIcon(icons::chevronRight, &ColorScheme::onSurfaceVariant, 20), 20);
    Row{m_icon, Cell{Column{m_title, m_subtitle}.spacing(2), 1}, chevron}
        .margins(16, 12, 16, 12)
        .spacing(16)
        .attachTo(card);
    // The gap before the section is the column's top margin, so it shows only with the section.
    Column{header, card}.margins(0, 16, 0, 0).spacing(0).attachTo(m_content);
    Column{m_content}.margins(0).attachTo(this);
    // Only the inner content is hidden, not the tile itself. A hidden tile would get no show
    // event, and that event is what starts the availability query.
    m_content->hide();

    paintIcon();
    bindTexts(this, [this, header](const AppLocalizations& l) {
        header->setTitle(l.passkeys());
        m_title->setText(l.passkeys());
        m_subtitle->setText(l.passkeysUnavailable());
    });
}

// isHidden() reports the tile's own decision, whereas isVisible() would also be false while a
// parent is not on screen.
bool PasskeysTile::isOffered() const {
    return !m_content->isHidden();
}

void PasskeysTile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events recur each time the settings are opened; without this flag every one would add
    // another connection.
    if (m_asked) {
        return;
    }
    // Shown only in server mode: the standalone vault never asks a server.
    m_asked = true;
    connect(m_container.read(passkeysAvailableProvider).get(), &PasskeysAvailability::changed, this,
            &PasskeysTile::showAvailability);
    // The signal reports later changes only, so a state that is already there is applied here.
    showAvailability();
}

void PasskeysTile::showAvailability() {
    const auto& state = m_container.read(passkeysAvailableProvider)->state();
    // A state that is still loading counts as not offered, even if it carries a true value. The
    // section can therefore disappear again after it was shown.
    const bool offered = !state.loading && state.value == true;
    m_content->setVisible(offered);
    // The flag stays set when the section is hidden later, so showing it again does not connect a
    // second time.
    if (offered && !m_listWatched) {
        m_listWatched = true;
        connect(m_container.read(passkeyListProvider).get(), &PasskeyListNotifier::changed, this,
                &PasskeysTile::showList);
        showList();
    }
}

void PasskeysTile::showList() {
    const auto& state = m_container.read(passkeyListProvider)->state();
    // A list without a value, and an empty one, both leave the fingerprint in the muted colour.
    m_highlighted = state.value && !state.value->isEmpty();
    paintIcon();
}

void PasskeysTile::paintIcon() {
    m_icon->setIcon(themedIcon(icons::fingerprint,
                               m_highlighted ? &ColorScheme::primary : &ColorScheme::onSurfaceVariant, 24),
                    24);
}

void registerPasskeysSettings(SettingsRegistry& settings, ProviderContainer& container) {
    // The factory runs after this function has returned and holds just a pointer, so the container
    // must still exist whenever a tile is built.
    ProviderContainer* c = &container;
    settings.add({QStringLiteral("passkeysTile"), settingsGroup::passkeys, 0,
                  [c](QWidget* parent) { return new PasskeysTile(*c, parent); }});
}

} // namespace kelvory
