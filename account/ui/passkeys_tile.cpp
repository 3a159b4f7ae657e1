#include "account/ui/passkeys_tile.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/registries.h"
#include "kit/settings_groups.h"
#include "kit/texts.h"
#include "kit/themed_icon.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/settings_rows.h"
#include "l10n/app_localizations.h"

#include "account/passkeys.h"
#include "account/passkeys_availability.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvory {

PasskeysTile::PasskeysTile(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("passkeysContent"));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 16, 0, 0); // the gap before the section, only when it shows
    column->setSpacing(0);
    auto* header = new SectionHeader(icons::fingerprint, QString(), m_content);
    header->setObjectName(QStringLiteral("passkeysHeader"));
    column->addWidget(header);
    auto* card = new QFrame(m_content);
    card->setObjectName(QStringLiteral("passkeysCard"));
    card->setProperty(roles::kProperty, roles::kCard);
    // It has no action and takes no focus: it only informs. Left enabled, so the fingerprint
    // keeps its colour.
    card->setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    m_icon = new ThemedIconLabel(card);
    m_icon->setObjectName(QStringLiteral("passkeysIcon"));
    row->addWidget(m_icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = settingsRowLabel(card, QStringLiteral("passkeysTitle"), false);
    m_subtitle = settingsRowLabel(card, QStringLiteral("passkeysSubtitle"), true);
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    auto* chevron = new ThemedIconLabel(card);
    chevron->setIcon(themedIcon(icons::chevronRight, &ColorScheme::onSurfaceVariant, 20), 20);
    row->addWidget(chevron);
    column->addWidget(card);
    outer->addWidget(m_content);
    m_content->hide();

    paintIcon();
    bindTexts(this, [this, header](const AppLocalizations& l) {
        header->setTitle(l.passkeys());
        m_title->setText(l.passkeys());
        m_subtitle->setText(l.passkeysUnavailable());
    });
}

bool PasskeysTile::isOffered() const {
    return !m_content->isHidden();
}

void PasskeysTile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_asked) {
        return;
    }
    // Shown only in server mode: the standalone vault never asks a server.
    m_asked = true;
    connect(m_container.read(passkeysAvailableProvider).get(), &PasskeysAvailability::changed, this,
            &PasskeysTile::showAvailability);
    showAvailability();
}

void PasskeysTile::showAvailability() {
    const auto& state = m_container.read(passkeysAvailableProvider)->state();
    const bool offered = !state.loading && state.value == true;
    m_content->setVisible(offered);
    if (offered && !m_listWatched) {
        m_listWatched = true;
        connect(m_container.read(passkeyListProvider).get(), &PasskeyListNotifier::changed, this,
                &PasskeysTile::showList);
        showList();
    }
}

void PasskeysTile::showList() {
    const auto& state = m_container.read(passkeyListProvider)->state();
    m_highlighted = state.value && !state.value->isEmpty();
    paintIcon();
}

void PasskeysTile::paintIcon() {
    m_icon->setIcon(themedIcon(icons::fingerprint,
                               m_highlighted ? &ColorScheme::primary : &ColorScheme::onSurfaceVariant, 24),
                    24);
}

void registerPasskeysSettings(SettingsRegistry& settings, ProviderContainer& container) {
    ProviderContainer* c = &container;
    settings.add({QStringLiteral("passkeysTile"), settingsGroup::passkeys, 0,
                  [c](QWidget* parent) { return new PasskeysTile(*c, parent); }});
}

} // namespace kelvory
