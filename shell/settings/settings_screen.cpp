/*
 * Builds the settings page as one long column of sections and keeps its switches and radio rows in
 * step with the stored settings. The build functions make the controls, bindTexts gives them their
 * words, and the show functions copy the notifiers' values into them; a click goes the other way,
 * through changeSetting into a notifier. Sections carry a mode tag, by which applyVaultMode shows
 * or hides them when the vault mode is replaced or has loaded. Saving the server, exporting and
 * resetting run as coroutines, with a flag for each against a second start.
 */
#include "shell/settings/settings_screen.h"

#include "l10n/failure_text.h"

#include "shell/settings/app_reset.h"
#include "shell/settings/settings_screen_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/registries.h"
#include "kit/settings_groups.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/themed_icon.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/settings_tile.h"
#include "kit/widgets/switch_tile.h"
#include "shell/entry/entry_texts.h"
#include "shell/entry/entry_widgets.h"
#include "shell/entry/server_address_form.h"
#include "shell/entry/server_setup_screen.h"
#include "shell/locale_notifier.h"
#include "shell/routes.h"
#include "shell/theme_mode_notifier.h"
#include "shell/tray_enabled_notifier.h"

#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/run_for.h"
#include "session/auth/reprompt_controller.h"
#include "session/server/server_config.h"
#include "session/vault_mode.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

namespace kelvory {

namespace {

const QString kTag = QStringLiteral("SettingsScreen");

using TextOf = std::function<QString(const AppLocalizations&)>;

// A tile's action that pushes the page of A.
template <PageArguments A> std::function<void(Navigator&)> pushes() {
    // The route is made with no arguments at each click, so this suits only pages that need
    // nothing from the tile.
    return [](Navigator& navigator) { navigator.push(A{}); };
}

// The frame comes with an empty vertical layout, and callers add their rows through layout(). The
// side margins are 0, so a row spans the card's width and brings its own indent.
QFrame* card(QWidget* parent, const char* objectName) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(objectName));
    frame->setProperty(roles::kProperty, roles::kCard);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    return frame;
}

QFrame* divider(QWidget* parent, const char* role) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    line->setProperty(roles::kProperty, QString::fromLatin1(role));
    return line;
}

// Qt reads a single ampersand in a button's text as the mark of a shortcut key and hides it.
// Doubled, it is drawn as one: "Save & close" becomes "Save && close" and appears as it was
// written.
QString buttonText(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The row is made without words; the card's bindTexts sets its text and accessible name. The
// height is a minimum, so a larger font can still make the row grow.
QRadioButton* radioRow(QWidget* parent, const QString& objectName, IconGlyph icon) {
    auto* button = new QRadioButton(parent);
    button->setObjectName(objectName);
    button->setIcon(themedIcon(icon, &ColorScheme::primary, 20));
    button->setMinimumHeight(44);
    button->setStyleSheet(QStringLiteral("QRadioButton { padding: 4px 16px; spacing: 12px; }"));
    return button;
}

} // namespace

// The order matters. The sections come first, because building them creates m_form, m_tray,
// m_selfSigned and the radio rows, which the show functions and the connections further down
// dereference. The notifiers are watched next, and after that each control receives its present
// value.
SettingsScreen::SettingsScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("SettingsScreen"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    // 1 and 2 never show together, so neither has a gap above it.
    Column{
        makeSection("serverSection", Shown::server, 0, buildServerForm(), icons::dns,
                    [](const AppLocalizations& l) { return l.server(); }),
        makeSection("autoLockSection", Shown::standalone, 0, buildAutoLockCard(), icons::lockClock,
                    [](const AppLocalizations& l) { return l.autoLock(); }),
        makeSection("appearanceSection", Shown::always, 24, buildThemeCard(), icons::palette,
                    [](const AppLocalizations& l) { return l.appearance(); }),
        makeSection("languageSection", Shown::always, 24, buildLanguageCard(), icons::language,
                    [](const AppLocalizations& l) { return l.language(); }),
        makeSection("legalSection", Shown::always, 24,
                    pushTile(
                        icons::privacyTip, "privacyTile", pushes<PrivacyInfoRoute>(),
                        [](const AppLocalizations& l) { return l.privacyPolicy(); },
                        [](const AppLocalizations& l) { return l.privacyHowWeHandleData(); }),
                    icons::policy, [](const AppLocalizations& l) { return l.legal(); }),
        makeSection("traySection", Shown::always, 24, buildTrayCard(), icons::monitor,
                    [](const AppLocalizations& l) { return l.systemTray(); }),
        makeSection("remoteAppsSection", Shown::always, 24, registeredEntries(settingsGroup::remoteApps),
                    icons::monitor, [](const AppLocalizations& l) { return l.remoteControlApps(); }),
        makeSection("otherVaultsSection", Shown::always, 24,
                    pushTile(
                        icons::lockOpen, "otherVaultsTile", pushes<ExternalImportRoute>(),
                        [](const AppLocalizations& l) { return l.otherVaults(); },
                        [](const AppLocalizations& l) { return l.otherVaultsSubtitle(); }),
                    icons::swapHoriz, [](const AppLocalizations& l) { return l.otherVaults(); }),
        makeSection("passwordHealthSection", Shown::always, 24,
                    pushTile(
                        icons::security, "passwordHealthTile", pushes<PasswordHealthRoute>(),
                        [](const AppLocalizations& l) { return l.passwordHealth(); },
                        [](const AppLocalizations& l) { return l.passwordHealthSubtitle(); }),
                    icons::healthAndSafety, [](const AppLocalizations& l) { return l.passwordHealth(); }),
        makeSection("vaultProfilesSection", Shown::server, 16,
                    pushTile(
                        icons::badge, "vaultProfilesTile", pushes<VaultProfilesRoute>(),
                        [](const AppLocalizations& l) { return l.vaultProfiles(); },
                        [](const AppLocalizations& l) { return l.profilesSubtitle(); }),
                    icons::people, [](const AppLocalizations& l) { return l.vaultProfiles(); }),
        makeSection("statisticsSection", Shown::server, 16,
                    pushTile(
                        icons::barChart, "statisticsTile", pushes<VaultStatisticsRoute>(),
                        [](const AppLocalizations& l) { return l.vaultStatistics(); },
                        [](const AppLocalizations& l) { return l.statisticsLocalNotice(); }),
                    icons::insights, [](const AppLocalizations& l) { return l.vaultStatistics(); }),
        makeSection("auditLogSection", Shown::server, 16,
                    pushTile(
                        icons::receipt, "auditLogTile", pushes<AuditLogRoute>(),
                        [](const AppLocalizations& l) { return l.auditLog(); },
                        [](const AppLocalizations& l) { return l.auditLogSubtitle(); }),
                    icons::receipt, [](const AppLocalizations& l) { return l.auditLog(); }),
        makeSection("digitalLegacySection", Shown::server, 16,
                    pushTile(
                        icons::shieldMoon, "digitalLegacyTile", pushes<EmergencyAccessRoute>(),
                        [](const AppLocalizations& l) { return l.digitalLegacy(); },
                        [](const AppLocalizations& l) { return l.emergencyAccessSubtitle(); }),
                    icons::familyRestroom, [](const AppLocalizations& l) { return l.digitalLegacy(); }),
        makeSection("devicesSection", Shown::server, 16,
                    pushTile(
                        icons::devices, "devicesTile", pushes<DevicesRoute>(),
                        [](const AppLocalizations& l) { return l.devices(); },
                        [](const AppLocalizations& l) { return l.devicesSubtitle(); }),
                    icons::devices, [](const AppLocalizations& l) { return l.devices(); }),
        makeSection("emailAliasSection", Shown::always, 16, registeredEntries(settingsGroup::emailAlias),
                    icons::alternateEmail, [](const AppLocalizations& l) { return l.emailAlias(); }),
        // The passkeys entry brings its own heading and gap: both show only once the server is
        // known to offer passkeys, which the entry asks when it first shows.
        makeSection("passkeysSection", Shown::server, 0, registeredEntries(settingsGroup::passkeys)),
        makeSection("exportSection", Shown::always, 24, buildExportCard(), icons::download,
                    [](const AppLocalizations& l) { return l.exportData(); }),
        makeSection("importSection", Shown::always, 24,
                    pushTile(
                        icons::tableView, "csvImportTile", pushes<CsvImportRoute>(),
                        [](const AppLocalizations& l) { return l.importCsvLabel(); },
                        [](const AppLocalizations& l) { return l.csvImportSubtitle(); }),
                    icons::upload, [](const AppLocalizations& l) { return l.importTitle(); }),
        makeSection("backupHubSection", Shown::always, 0, registeredEntries(settingsGroup::backupHub)),
        makeSection("resetSection", Shown::always, 40, buildResetArea()),
        Stretch{1},
    }
        .margins(0)
        .spacing(0)
        .attachTo(content);

    auto* appBar = new AppBar;
    QToolButton* back = appBar->setLeading(icons::arrowBack, "settingsBack");
    fillFormPage(this, appBar, content, PanelPlacement::top);
    // The navigator is looked up at the click and not while the page is being built, when the page
    // may not sit in one yet. Outside a navigator the button does nothing.
    connect(back, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->pop();
        }
    });
    bindTexts(this, [appBar, back](const AppLocalizations& l) {
        appBar->setTitle(l.settings());
        back->setToolTip(l.back());
        back->setAccessibleName(l.back());
    });

    // What the page watches; each redraws only its own part.
    connect(m_container.read(themeModeProvider).get(), &ThemeModeNotifier::changed, this,
            &SettingsScreen::showTheme);
    connect(m_container.read(localeProvider).get(), &LocaleNotifier::changed, this,
            &SettingsScreen::showLanguage);
    connect(m_container.read(trayEnabledProvider).get(), &TrayEnabledNotifier::changed, this,
            &SettingsScreen::showTray);
    connect(m_container.read(ServerConfigProvider).get(), &ServerConfigNotifier::changed, this,
            &SettingsScreen::showSelfSigned);
    // The provider can hand out a new VaultMode object, as it does after a reset has invalidated
    // it. The loaded signal must then be taken from the new object, and the sections shown for its
    // mode, or the page would go on following the old one.
    m_modeSubscription = m_container.listen(vaultModeProvider, [this](std::shared_ptr<VaultMode> mode) {
        watchVaultMode(mode);
        applyVaultMode();
    });
    // The listener serves later replacements; the mode object present now is wired and applied by
    // the same two calls.
    watchVaultMode(m_container.read(vaultModeProvider));
    applyVaultMode();
    showTheme();
    showLanguage();
    showTray();
    showSelfSigned();

    // Connected after showTray and showSelfSigned have filled the switches, so that first filling
    // cannot reach these handlers and be stored as if the user had chosen it.
    connect(m_tray, &SwitchTile::switched, this, [this](bool on) {
        changeSetting(m_container.read(trayEnabledProvider)->set(on), &SettingsScreen::showTray);
    });
    connect(m_selfSigned, &SwitchTile::switched, this, [this](bool on) {
        changeSetting(m_container.read(ServerConfigProvider)->setAllowSelfSigned(on),
                      &SettingsScreen::showSelfSigned);
    });

    // The address fields are filled once, from the settings as they are now.
    if (const auto& config = m_container.read(ServerConfigProvider)->value()) {
        // No later change of the configuration comes back here: showSelfSigned redraws the switch
        // alone, so text being typed into the fields is not overwritten. Without a loaded
        // configuration the fields stay as the form made them.
        m_form->setUrls(config->internalUrl, config->externalUrl);
    }
}

SettingsScreen::~SettingsScreen() = default;

// Wraps content in a widget whose gap above is its own top margin, so a hidden section takes its
// gap along: with statisticsSection hidden, no stray 16 pixels remain. Without an icon there is no
// header and title goes unused, which suits content that brings its own heading.
QWidget* SettingsScreen::makeSection(const char* objectName, Shown shown, int gapBefore, QWidget* content,
                                     std::optional<IconGlyph> icon, TextOf title) {
    auto* section = new QWidget;
    section->setObjectName(QString::fromLatin1(objectName));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, gapBefore, 0, 0);
    layout->setSpacing(0);
    if (icon) {
        auto* header = new SectionHeader(*icon, QString(), section);
        header->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Header"));
        layout->addWidget(header);
        bindTexts(header, [header, title](const AppLocalizations& l) { header->setTitle(title(l)); });
    }
    if (content == nullptr) {
        // A section whose module registered nothing stays away altogether.
        section->setProperty("empty", true);
    } else {
        // The build functions make their outermost widget without a parent; from here on the
        // section owns it.
        content->setParent(section);
        layout->addWidget(content);
    }
    // An empty section is recorded too, since applyVaultMode is what hides it.
    m_sections.push_back({section, shown});
    return section;
}

// The tile is given the container and deals with its own value; no show function of this page
// refreshes it.
QWidget* SettingsScreen::buildAutoLockCard() {
    auto* autoLock = card(nullptr, "autoLockCard");
    autoLock->layout()->addWidget(new AutoLockTile(m_container, autoLock));
    return autoLock;
}

// Sets m_tray, which showTray and the constructor's connection rely on. The switch has no
// meaningful value until showTray has run.
QWidget* SettingsScreen::buildTrayCard() {
    auto* trayCard = card(nullptr, "trayCard");
    m_tray = new SwitchTile(icons::barChart, "trayTile", trayCard);
    trayCard->layout()->addWidget(m_tray);
    bindTexts(m_tray, [this](const AppLocalizations& l) {
        m_tray->setTexts(l.traySettingTitle(), l.traySettingDescription());
    });
    return trayCard;
}

// Makes a card with one tile. What a click opens is passed in as a function of the navigator, so
// the same code serves every page, and pushes<A>() supplies that function for a route.
QWidget* SettingsScreen::pushTile(IconGlyph icon, const char* objectName,
                                  std::function<void(Navigator&)> open, TextOf title, TextOf subtitle) {
    auto* tileCard = card(nullptr, "tileCard");
    auto* tile = new SettingsTile(icon, objectName, tileCard);
    tileCard->layout()->addWidget(tile);
    bindTexts(tile,
              [tile, title, subtitle](const AppLocalizations& l) { tile->setTexts(title(l), subtitle(l)); });
    // The navigator is found at the click, as for the back button, and a tile outside one does
    // nothing.
    connect(tile, &SettingsTile::clicked, this, [this, open = std::move(open)] {
        if (Navigator* navigator = Navigator::of(this)) {
            open(*navigator);
        }
    });
    return tileCard;
}

// Null stands for a group without entries: makeSection turns it into the "empty" mark, which keeps
// the section hidden in both modes. The registry is read once, while the page is built, so an
// entry added later appears only on a page made after it.
QWidget* SettingsScreen::registeredEntries(const QString& group) {
    const auto entries = m_container.read(settingsRegistryProvider)->entries(group);
    if (entries.empty()) {
        return nullptr;
    }
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (const SettingsEntry* entry : entries) {
        QWidget* widget = entry->factory(holder);
        // Replaces whatever object name the factory gave, so an entry's widget can be found by the
        // entry's id.
        widget->setObjectName(entry->id);
        layout->addWidget(widget);
    }
    return holder;
}

// Builds two cards that store their values differently: the addresses wait for the save button or
// the return key, while the self-signed switch is stored as soon as it is flipped.
QWidget* SettingsScreen::buildServerForm() {
    auto* holder = new QWidget;
    auto* form = new QFrame(holder);
    form->setObjectName(QStringLiteral("serverFormCard"));
    form->setProperty(roles::kProperty, roles::kCard);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    m_form = new ServerAddressForm(m_container, form, 12);
    m_form->addAddressRows(column);
    addGap(column, 16);
    column->addWidget(m_form->testButton());
    column->addWidget(m_form->resultSlot());
    addGap(column, 16);
    m_save = new BusyButton(18, form);
    m_save->setObjectName(QStringLiteral("saveServerButton"));
    setRole(m_save, roles::kFilledButton);
    column->addWidget(m_save);

    auto* selfSignedCard = card(holder, "selfSignedCard");
    m_selfSigned = new SwitchTile(icons::security, "selfSignedTile", selfSignedCard);
    selfSignedCard->layout()->addWidget(m_selfSigned);
    Column{form, Space{8}, selfSignedCard}.margins(0).spacing(0).attachTo(holder);

    connect(m_form->testButton(), &QPushButton::clicked, this, &SettingsScreen::testServerConnection);
    connect(m_save, &QPushButton::clicked, this, &SettingsScreen::saveServerSettings);
    // The return key takes the same path as the button, so the busy check and the validation hold
    // for both. The fields are reached through m_form, which must exist by now.
    for (QLineEdit* edit : {internalField()->edit(), externalField()->edit()}) {
        connect(edit, &QLineEdit::returnPressed, this, &SettingsScreen::saveServerSettings);
    }
    // One binding covers both cards, although the switch lies outside the form; it comes last
    // because it uses m_form, m_save and m_selfSigned.
    bindTexts(form, [this](const AppLocalizations& l) {
        m_form->applyTexts(l);
        m_save->setLabel(l.save());
        m_selfSigned->setTexts(l.allowSelfSignedCertificates(), l.acceptUnverifiedCertificatesHint());
    });
    return holder;
}

QWidget* SettingsScreen::buildThemeCard() {
    auto* themeCard = card(nullptr, "themeCard");
    // A button group is exclusive by default, so checking the row in force clears the one checked
    // before.
    m_themeGroup = new QButtonGroup(themeCard);
    const std::vector<std::tuple<ThemeMode, const char*, IconGlyph>> rows{
        {ThemeMode::dark, "theme_dark", icons::darkMode},
        {ThemeMode::light, "theme_light", icons::lightMode},
        {ThemeMode::system, "theme_system", icons::brightnessAuto}};
    for (const auto& [mode, name, icon] : rows) {
        QRadioButton* button = radioRow(themeCard, QString::fromLatin1(name), icon);
        m_themeGroup->addButton(button);
        themeCard->layout()->addWidget(button);
        m_themeButtons.emplace_back(mode, button);
        // Listens to clicked, not toggled: showTheme checks a row by code, which emits toggled but
        // not clicked, so redrawing the choice never stores it again.
        connect(button, &QRadioButton::clicked, this, [this, m = mode] {
            changeSetting(m_container.read(themeModeProvider)->set(m), &SettingsScreen::showTheme);
        });
    }
    bindTexts(themeCard, [this](const AppLocalizations& l) {
        for (const auto& [mode, button] : m_themeButtons) {
            const QString text = mode == ThemeMode::dark    ? l.themeDark()
                                 : mode == ThemeMode::light ? l.themeLight()
                                                            : l.themeSystem();
            button->setText(buttonText(text));
            // The accessible name takes the plain text, because a doubled ampersand has no special
            // meaning there.
            button->setAccessibleName(text);
        }
    });
    return themeCard;
}

QWidget* SettingsScreen::buildLanguageCard() {
    auto* languageCard = card(nullptr, "languageCard");
    m_languageGroup = new QButtonGroup(languageCard);
    // The order of the list is the order of the rows. The entry without a code stands for the
    // device's language and is stored as no value at all.
    const std::vector<std::optional<QString>> codes{
        std::nullopt,         QStringLiteral("it"), QStringLiteral("en"), QStringLiteral("es"),
        QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("pt")};
    for (const auto& code : codes) {
        // The names follow the code, such as language_it, and the row without one becomes
        // language_system.
        QRadioButton* button =
            radioRow(languageCard, QStringLiteral("language_") + code.value_or(QStringLiteral("system")),
                     code ? icons::language : icons::autoAwesome);
        m_languageGroup->addButton(button);
        languageCard->layout()->addWidget(button);
        m_languageButtons.emplace_back(code, button);
        // The code is captured as a copy; the list it comes from ends with this function.
        connect(button, &QRadioButton::clicked, this, [this, code] {
            changeSetting(m_container.read(localeProvider)->set(code), &SettingsScreen::showLanguage);
        });
    }
    bindTexts(languageCard, [this](const AppLocalizations& l) {
        for (const auto& [code, button] : m_languageButtons) {
            // The row without a code keeps this text, since an empty optional equals none of the
            // codes compared below. A new language needs both an entry in the list above and a
            // branch here, or its row would carry the system wording.
            QString text = l.themeSystem();
            if (code == QLatin1String("it")) {
                text = l.languageChoiceIt();
            } else if (code == QLatin1String("en")) {
                text = l.languageChoiceEn();
            } else if (code == QLatin1String("es")) {
                text = l.languageChoiceEs();
            } else if (code == QLatin1String("de")) {
                text = l.languageChoiceDe();
            } else if (code == QLatin1String("fr")) {
                text = l.languageChoiceFr();
            } else if (code == QLatin1String("pt")) {
                text = l.languageChoicePt();
            }
            button->setText(buttonText(text));
            button->setAccessibleName(text);
        }
    });
    return languageCard;
}

QWidget* SettingsScreen::buildExportCard() {
    auto* exportCard = card(nullptr, "exportCard");
    m_exportCsv = new SettingsTile(icons::tableChart, "exportCsvRow", exportCard);
    m_exportJson = new SettingsTile(icons::code, "exportJsonRow", exportCard);
    exportCard->layout()->addWidget(m_exportCsv);
    exportCard->layout()->addWidget(makeDivider(exportCard));
    exportCard->layout()->addWidget(m_exportJson);
    // Both rows take the same path and differ only in the format passed on, so one export flag can
    // hold back the two of them.
    connect(m_exportCsv, &SettingsTile::clicked, this,
            [this] { exportVaultFromSettings(ExportFormat::csv); });
    connect(m_exportJson, &SettingsTile::clicked, this,
            [this] { exportVaultFromSettings(ExportFormat::json); });
    bindTexts(exportCard, [this](const AppLocalizations& l) {
        m_exportCsv->setTexts(l.exportCsvLabel());
        m_exportJson->setTexts(l.exportJsonLabel());
    });
    return exportCard;
}

// The section around this area is made without an icon and so without a header; the divider, the
// warning sign and the heading here take its place.
QWidget* SettingsScreen::buildResetArea() {
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("resetArea"));
    auto* line = divider(area, roles::kErrorDivider);
    auto* warning = makeIconLabel(icons::warningAmber, 16, area, roles::kError);
    auto* heading = plainLabel(area, "resetHeading", roles::kError);
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    m_reset = new QPushButton(area);
    m_reset->setObjectName(QStringLiteral("resetAppButton"));
    setRole(m_reset, roles::kDestructiveOutlinedButton);
    m_reset->setIcon(themedIcon(icons::deleteOutline, &ColorScheme::error, 18));
    Column{line, Space{12}, Row{warning, Cell{heading, 1}}.spacing(8), Space{12}, m_reset}
        .margins(0, 0, 0, 16)
        .spacing(0)
        .attachTo(area);
    connect(m_reset, &QPushButton::clicked, this, &SettingsScreen::resetAppData);
    // The button's text doubles ampersands for Qt, while its accessible name keeps the wording as
    // it is.
    bindTexts(area, [this, heading](const AppLocalizations& l) {
        heading->setText(l.resetAreaHeading());
        m_reset->setText(buttonText(l.resetApp()));
        m_reset->setAccessibleName(l.resetApp());
    });
    return area;
}

// Every mode that does not report itself as standalone counts as server mode.
bool SettingsScreen::isServerMode() const {
    return !m_container.read(vaultModeProvider)->isStandalone();
}

// Keeps at most one connection to a mode object, so applyVaultMode is not run for one that was
// replaced. On the first call the handle is still empty and the disconnect does nothing.
void SettingsScreen::watchVaultMode(const std::shared_ptr<VaultMode>& mode) {
    disconnect(m_modeConnection);
    m_modeConnection = connect(mode.get(), &VaultMode::loaded, this, &SettingsScreen::applyVaultMode);
}

void SettingsScreen::applyVaultMode() {
    const bool server = isServerMode();
    for (const Section& section : m_sections) {
        // The second comparison asks whether the section's mode is the current one. In standalone
        // mode server is false: a standalone section gives false == false and is shown, a server
        // section gives true == false and is hidden.
        const bool wanted = section.shown == Shown::always || (section.shown == Shown::server) == server;
        section.widget->setVisible(wanted && !section.widget->property("empty").toBool());
    }
}

// Asks isHidden, not isVisible, because a section counts as shown even while the page itself is
// not on the screen; isVisible would also depend on every parent. An unknown name gives false.
bool SettingsScreen::showsSection(const QString& objectName) const {
    for (const Section& section : m_sections) {
        if (section.widget->objectName() == objectName) {
            return !section.widget->isHidden();
        }
    }
    return false;
}

QRadioButton* SettingsScreen::themeButton(ThemeMode mode) const {
    for (const auto& [m, button] : m_themeButtons) {
        if (m == mode) {
            return button;
        }
    }
    return nullptr;
}

// An empty code is a key like the others and finds the system row. Null means that the list has no
// row for the code, which showLanguage relies on for its fallback.
QRadioButton* SettingsScreen::languageButton(const std::optional<QString>& code) const {
    for (const auto& [c, button] : m_languageButtons) {
        if (c == code) {
            return button;
        }
    }
    return nullptr;
}

// Anything but CSV gives the JSON row, so a third format would need its own case here.
SettingsTile* SettingsScreen::exportRow(ExportFormat format) const {
    return format == ExportFormat::csv ? m_exportCsv : m_exportJson;
}

void SettingsScreen::showTheme() {
    // Until the stored mode has loaded the app is dark, and so is the choice shown.
    const ThemeMode mode = m_container.read(themeModeProvider)->value().value_or(ThemeMode::dark);
    if (QRadioButton* button = themeButton(mode)) {
        button->setChecked(true);
    }
}

void SettingsScreen::showLanguage() {
    const auto notifier = m_container.read(localeProvider);
    std::optional<QString> code = notifier->value();
    // A stored code without a row, such as "nl", falls back to the system row, so the card still
    // shows a choice.
    if (QRadioButton* button = languageButton(code)) {
        button->setChecked(true);
    } else if (QRadioButton* device = languageButton(std::nullopt)) {
        device->setChecked(true);
    }
}

// Until the stored value is known the switch shows on.
void SettingsScreen::showTray() {
    m_tray->setValue(m_container.read(trayEnabledProvider)->value().value_or(true));
}

// Without a loaded configuration the switch shows off, the stricter of the two answers.
void SettingsScreen::showSelfSigned() {
    const auto& config = m_container.read(ServerConfigProvider)->value();
    m_selfSigned->setValue(config && config->allowSelfSignedCerts);
}

// This accessor and those after it forward to the form, so they are valid once buildServerForm has
// set m_form.
LabeledField* SettingsScreen::internalField() const {
    return m_form->internalField();
}

LabeledField* SettingsScreen::externalField() const {
    return m_form->externalField();
}

BusyButton* SettingsScreen::testButton() const {
    return m_form->testButton();
}

ConnectivityPanel* SettingsScreen::connectionTestPanel() const {
    return m_form->panel();
}

// The form keeps the state of a running test itself; the page holds flags only for saving,
// exporting and resetting.
bool SettingsScreen::isTesting() const {
    return m_form->isTesting();
}

// Runs the change in the background. Success needs nothing here, because the notifier's changed
// signal redraws the control. On failure the control already shows the user's choice, so
// showInForce sets it back to the value that still holds before the message appears.
void SettingsScreen::changeSetting(QCoro::Task<> change, void (SettingsScreen::*showInForce)()) {
    runFor(
        this, std::move(change), [] {},
        [this, showInForce](const Failure& failure) {
            (this->*showInForce)();
            showSettingNotSaved(this, failure);
        });
}

void SettingsScreen::saveServerSettings() {
    // The flag is tested first, so a second press during a save does not even validate the fields.
    if (m_saving || !m_form->validateUrls()) {
        return;
    }
    runFor(this, saveTask(), kTag);
}

QCoro::Task<> SettingsScreen::saveTask() {
    const Steps step(this);
    // Set before the first wait, so a second press finds the flag already up.
    m_saving = true;
    m_save->setBusy(true);
    // However the save ends, a cancellation included.
    const auto idle = atEnd(this, [this] {
        m_saving = false;
        m_save->setBusy(false);
    });
    // Both addresses are copied before the wait, so typing during the save does not change what is
    // stored.
    const QString internalUrl = m_form->internalUrl();
    const QString externalUrl = m_form->externalUrl();
    // No pin arguments: the stored pin stays as it is.
    co_await step(saveServerSettingsFrom(this, m_container, internalUrl, externalUrl));
}

// A running test is left alone, and addresses that fail validation never start one. The test works
// on the form and saves nothing.
void SettingsScreen::testServerConnection() {
    if (isTesting() || !m_form->validateUrls()) {
        return;
    }
    m_form->startTest();
}

// The flag and both rows change together, since an export in either format blocks the other one
// too.
void SettingsScreen::setExporting(bool exporting) {
    m_exporting = exporting;
    m_exportCsv->setBusy(exporting);
    m_exportJson->setBusy(exporting);
    m_exportCsv->setEnabled(!exporting);
    m_exportJson->setEnabled(!exporting);
}

// An export passes three gates in turn: the plaintext warning, the user's verification, then the
// exporter. The flag goes up only after the second, so each later stage tests it again.
void SettingsScreen::exportVaultFromSettings(ExportFormat format) {
    Navigator* navigator = Navigator::of(this);
    if (m_exporting || navigator == nullptr) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    ConfirmDialog::ask(*navigator, l->securityWarning(), l->exportPlaintextWarning(), l->exportAnyway(), true,
                       boundTo(this, [this, format](bool confirmed) {
                           // The answer comes after this function has returned, and another export
                           // may have begun in the meantime.
                           if (confirmed && !m_exporting) {
                               runFor(this, verifyAndExport(format), kTag);
                           }
                       }));
}

QCoro::Task<> SettingsScreen::verifyAndExport(ExportFormat format) {
    const Steps step(this);
    const auto reprompt = m_container.read(RepromptProvider);
    const bool verified = co_await step(reprompt->verifyUser(this));
    // Verification can take a while, and two confirmed requests may both be waiting in it. The
    // first to come back raises the flag, and the other stops here.
    if (!verified || m_exporting) {
        co_return;
    }
    setExporting(true);
    VaultExportState outcome = VaultExportIdle{};
    try {
        // Made per export: the exporter asks for the platform's save dialog when it is made.
        auto* exporter = new VaultExportNotifier(m_container, this);
        co_await step(exporter->exportVault(format));
        outcome = exporter->state();
        // The state was copied into outcome just before, so the message below does not need the
        // exporter any more.
        exporter->deleteLater();
    } catch (const ContextGone&) {
        // Passed on before the general handler can turn it into a failed export. What follows the
        // try block uses the page's rows and its snack-bar host, and none of that may run when the
        // context is gone.
        throw;
    } catch (...) {
        // Called inside the handler, while the exception is still the current one. Every other
        // error becomes an outcome, so the rows are always released below.
        outcome = VaultExportFailed{currentFailure()};
    }
    setExporting(false);
    const auto l = AppLocalizations::of(this);
    if (SnackBarHost* host = SnackBarHost::of(this)) {
        // Only a finished or failed export is reported. Any other state, such as the idle one that
        // outcome starts with, ends without a message.
        if (const auto* done = std::get_if<VaultExportDone>(&outcome)) {
            host->showMessage(l->exportedToPath(done->path), kSnackBarMs);
        } else if (const auto* failed = std::get_if<VaultExportFailed>(&outcome)) {
            host->showError(l->exportFailedWithError(failureText(*l, failed->failure)), kSnackBarMs);
        }
    }
}

// Only asks the question; the work starts in resetTask after a confirmation. Without a navigator
// there is nowhere to show the dialog, and so no reset.
void SettingsScreen::resetAppData() {
    Navigator* navigator = Navigator::of(this);
    if (m_resetting || navigator == nullptr) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    ConfirmDialog::ask(*navigator, l->resetAppQuestion(), l->resetAppExplanation(), l->reset(), true,
                       boundTo(this, [this](bool confirmed) {
                           // The flag is tested again because the answer arrives later, when
                           // another confirmed reset may already be running.
                           if (confirmed && !m_resetting) {
                               runFor(this, resetTask(), kTag);
                           }
                       }));
}

QCoro::Task<> SettingsScreen::resetTask() {
    const Steps step(this);
    m_resetting = true;
    m_reset->setEnabled(false);
    // The namespace is needed: inside the class the plain name means the member function that asks
    // the question. A failing step is logged in there and does not throw, so the return to the
    // home follows even after a partial reset.
    co_await step(kelvory::resetAppData(m_container));
    // Straight to the introduction: nothing opened above the home stays.
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->closeDialogs();
        // The pop can take this page away as well, so it stays the last act of the task, with no
        // member used after it.
        navigator->popToFirst();
    }
}

} // namespace kelvory
