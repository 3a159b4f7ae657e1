/*
 * Builds a card whose header folds open a form for choosing an alias provider and saving or
 * removing its API key. The constructor creates the widgets and wires them up; afterwards render()
 * derives the header and buttons from the stored settings, the fold state and the saving and saved
 * flags, and has to run again after a change to them. The user's unsaved choice lives in
 * m_selected and the key field, which render() leaves alone, so a change of the stored settings
 * does not disturb typing. Stored values enter the form once, after the first show.
 */
#include "account/ui/alias_settings_section.h"

#include "account/ui/account_widgets.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/registries.h"
#include "kit/settings_groups.h"
#include "kit/texts.h"
#include "kit/themed_icon.h"
#include "kit/widgets/accessible_roles.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/secret_widgets.h"
#include "kit/widgets/settings_rows.h"
#include "l10n/app_localizations.h"

#include "platform/async.h"
#include "platform/run_for.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvory {

namespace {
constexpr int kSavedMarkMs = 2000;
constexpr IconGlyph kSave{0xe161};
} // namespace

AliasSettingsSection::AliasSettingsSection(ProviderContainer& container, QWidget* parent)
    : QFrame(parent), m_container(container) {
    setProperty(roles::kProperty, roles::kCard);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(12);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("aliasSettingsTile"));
    m_header->setCursor(Qt::PointingHandCursor);
    auto* headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(16);
    m_icon = new ThemedIconLabel(m_header);
    headerRow->addWidget(m_icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = settingsRowLabel(m_header, QStringLiteral("aliasSettingsTitle"), false);
    m_subtitle = settingsRowLabel(m_header, QStringLiteral("aliasSettingsSubtitle"), true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    headerRow->addLayout(texts, 1);
    m_end = new ThemedIconLabel(m_header);
    // The title and subtitle say what the tile is; its two glyphs add nothing to read.
    markDecorative(m_icon);
    markDecorative(m_end);
    headerRow->addWidget(m_end);
    column->addWidget(m_header);

    m_details = new QWidget(this);
    m_details->setObjectName(QStringLiteral("aliasSettingsDetails"));
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    m_providerCaption = plainLabel(m_details, "aliasProviderCaption", roles::kMuted);
    details->addWidget(m_providerCaption);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_providers = new QButtonGroup(this);
    m_providers->setExclusive(true);
    // Builds one half of the provider switch: the button joins the exclusive group, which keeps
    // one choice checked, and the row, where the expanding width lets both share the space.
    const auto segment = [&](const char* name, IconGlyph glyph, const QString& text) {
        auto* b = new QPushButton(text, m_details);
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(true);
        b->setIcon(themedIcon(glyph, &ColorScheme::primary, 18));
        b->setAccessibleName(text);
        setRole(b, roles::kOutlinedButton);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_providers->addButton(b);
        segments->addWidget(b);
        return b;
    };
    m_simpleLogin = segment("simpleLoginSegment", icons::shield, QStringLiteral("SimpleLogin"));
    m_addy = segment("addySegment", icons::email, addyDomain());
    details->addLayout(segments);
    m_keyLabel = plainLabel(m_details, "aliasApiKeyLabel", roles::kMuted);
    details->addWidget(m_keyLabel);
    m_key = new PasswordField(m_details);
    m_key->setObjectName(QStringLiteral("aliasApiKeyField"));
    addFieldIcon(m_key, themedIcon(icons::key, &ColorScheme::onSurfaceVariant, 20));
    details->addWidget(m_key);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_remove =
        makeActionButton(m_details, "removeAliasSettingsButton", ButtonLook::textError, icons::deleteIcon);
    buttons->addWidget(m_remove);
    m_save = makeActionButton(m_details, "saveAliasSettingsButton", ButtonLook::filled, kSave);
    buttons->addWidget(m_save);
    details->addLayout(buttons);
    column->addWidget(m_details);
    m_details->hide();

    connect(m_simpleLogin, &QPushButton::clicked, this,
            [this] { selectProvider(EmailAliasProvider::simplelogin); });
    connect(m_addy, &QPushButton::clicked, this, [this] { selectProvider(EmailAliasProvider::addy); });
    connect(m_save, &QPushButton::clicked, this, &AliasSettingsSection::saveSettings);
    connect(m_remove, &QPushButton::clicked, this, &AliasSettingsSection::removeSettings);
    connect(m_key, &QLineEdit::returnPressed, this, &AliasSettingsSection::saveSettings);
    connect(m_container.read(aliasSettingsProvider).get(), &AliasSettingsNotifier::changed, this,
            &AliasSettingsSection::render);
    // The subtitle and the save label depend on state as well as language, so they are left to
    // render() and refreshed along with the fixed texts.
    bindTexts(this, [this](const AppLocalizations& l) {
        m_title->setText(l.emailAlias());
        m_providerCaption->setText(l.provider());
        m_keyLabel->setText(l.apiKey());
        setFieldName(m_key, l.apiKey());
        m_key->setPlaceholderText(l.pasteApiKeyHint());
        m_remove->setText(buttonText(l.removeConfiguration()));
        render();
    });
    selectProvider(m_selected);
}

// Asks for isHidden() rather than isVisible(), which would also be false while the section or a
// parent is not shown, even with the details unfolded.
bool AliasSettingsSection::isExpanded() const {
    return !m_details->isHidden();
}

void AliasSettingsSection::setExpanded(bool expanded) {
    m_details->setVisible(expanded);
    render();
}

// The header is a direct child, so its geometry and the event's position share this widget's
// coordinates. Releases over the details fall outside it and do not fold the form.
void AliasSettingsSection::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_header->geometry().contains(event->position().toPoint())) {
        setExpanded(!isExpanded());
    }
    QFrame::mouseReleaseEvent(event);
}

void AliasSettingsSection::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (!m_tookStored) {
        // Set before the timer is queued, so hiding and showing again cannot queue a second read,
        // which would replace what the user typed. The zero delay runs the read from the event
        // loop, after this show event is done.
        m_tookStored = true;
        QTimer::singleShot(0, this, &AliasSettingsSection::takeStoredSettings);
    }
}

void AliasSettingsSection::takeStoredSettings() {
    // Once, from the settings as they are now; a later load does not overwrite the user's typing.
    const auto& settings = m_container.read(aliasSettingsProvider)->value();
    if (!settings) {
        return;
    }
    if (settings->provider) {
        selectProvider(*settings->provider);
    }
    if (settings->apiKey) {
        m_key->setText(*settings->apiKey);
    }
}

// Keeps m_selected, which saving uses, in step with the buttons. In an exclusive group the checked
// button ignores setChecked(false): going from simplelogin to addy, the first call changes nothing
// and the second checks addy, which unchecks the other. setChecked() does not emit clicked, so
// this cannot call itself.
void AliasSettingsSection::selectProvider(EmailAliasProvider provider) {
    m_selected = provider;
    m_simpleLogin->setChecked(provider == EmailAliasProvider::simplelogin);
    m_addy->setChecked(provider == EmailAliasProvider::addy);
}

void AliasSettingsSection::saveSettings() {
    // Return in the key field gets here without passing the save button, so the disabled button
    // alone would not stop a second save; the flag does.
    if (m_saving) {
        return;
    }
    m_saving = true;
    render();
    // The key is trimmed because pasted text can bring spaces along. Both outcomes clear m_saving;
    // otherwise the buttons would stay disabled.
    runFor(
        this, m_container.read(aliasSettingsProvider)->save(m_selected, m_key->text().trimmed()),
        [this] {
            m_saving = false;
            m_saved = true;
            render();
            QTimer::singleShot(kSavedMarkMs, this, [this] {
                m_saved = false;
                render();
            });
        },
        [this](const Failure&) {
            m_saving = false;
            render();
        });
}

// Empties the key field only once the stored settings are cleared; on failure the typed key stays.
// The provider choice is kept either way.
void AliasSettingsSection::removeSettings() {
    runFor(
        this, m_container.read(aliasSettingsProvider)->clear(),
        [this] {
            m_key->clear();
            render();
        },
        [this](const Failure&) { render(); });
}

void AliasSettingsSection::render() {
    const auto l = AppLocalizations::of(this);
    const auto& settings = m_container.read(aliasSettingsProvider)->value();
    const bool configured = settings && settings->isConfigured();
    m_icon->setIcon(themedIcon(icons::alternateEmail,
                               configured ? &ColorScheme::primary : &ColorScheme::onSurfaceVariant, 24),
                    24);
    // Reading the provider here relies on isConfigured() being true only when a provider is set.
    m_subtitle->setText(configured ? emailAliasProviderLabel(*settings->provider) : l->aliasNotConfigured());
    if (configured) {
        m_end->setIcon(glyphIcon(icons::checkCircle, accountColors::green, 20), 20);
    } else {
        m_end->setIcon(themedIcon(isExpanded() ? icons::expandLess : icons::chevronRight,
                                  &ColorScheme::onSurfaceVariant, 20),
                       20);
    }
    m_remove->setVisible(configured);
    m_remove->setEnabled(!m_saving);
    m_save->setEnabled(!m_saving);
    m_save->setText(buttonText(m_saved ? l->configurationSaved() : l->save()));
    // Saving is tested first: a new save started while the earlier saved mark is still up must
    // show the hourglass, though m_saved is still true.
    m_save->setIcon(themedIcon(m_saving  ? icons::hourglass
                               : m_saved ? icons::check
                                         : kSave,
                               &ColorScheme::onPrimary, 18));
}

// The factory holds a pointer to the container and uses it each time a section is built, so the
// container must outlive those calls. The parent passed in owns the new section.
void registerAliasSettings(SettingsRegistry& settings, ProviderContainer& container) {
    ProviderContainer* c = &container;
    settings.add({QStringLiteral("aliasSettingsSection"), settingsGroup::emailAlias, 0,
                  [c](QWidget* parent) { return new AliasSettingsSection(*c, parent); }});
}

} // namespace kelvory
