// The settings page with QTest input over the real session layer: which sections each vault
// mode shows, every choice and switch with the value it stores, the server form, the auto-lock
// chooser, the export's warning and re-verification up to the exporter, and the reset.
#include "shell/settings/settings_screen_widgets.h"

#include "settings_fixture.h"

#include "kit/settings_groups.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/settings_tile.h"
#include "kit/widgets/switch_tile.h"
#include "shell/entry/entry_widgets.h"
#include "shell/entry/server_setup_screen.h"
#include "shell/locale_notifier.h"
#include "shell/onboarding_done.h"
#include "shell/theme_mode_notifier.h"
#include "shell/tray_enabled_notifier.h"
#include "shell/vault/vault_context.h"
#include "shell/vault/vault_sidebar.h"

#include "core/db_crypto_init.h"
#include "core/standalone_key_store.h"
#include "core/standalone_vault_db.h"
#include "platform/app_error.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/auto_lock_minutes.h"
#include "session/auth/lock_notifier.h"
#include "session/server/server_config.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "session/vault_mode.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "tests/kit/keyboard_walks.h"
#include <QAccessible>
#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// Drives the settings page with mouse clicks in a shown window and compares what the page shows
// with what reaches the store and the providers. A test seeds stored values through open(), which
// builds a new world, waits until the server settings and the vault mode have loaded, and only
// then builds the window and pushes the page. Clicks start work that ends later, so the tests wait
// with eventually() for a stored value, a flag or a closed dialog before they check the rest. The
// window is built on the world's container and clock, so it has to go before the world does.
class Settings : public ::testing::Test {
protected:
    // The expected texts in these tests are English ones, so SetUp fixes the language instead of
    // leaving it to the machine the tests run on.
    AppLanguage language;
    std::unique_ptr<SettingsWorld> world;
    // Declared after the world, so that the implicit destruction order, the reverse of the
    // declarations, also takes the window down first.
    std::unique_ptr<SettingsWindow> w;
    // Points into the window's navigator and owns nothing. It dangles once the window is reset or
    // the page is popped, until open() sets it again.
    SettingsScreen* screen = nullptr;

    void SetUp() override { language.set("en"); }
    void TearDown() override {
        w.reset();
        world.reset();
    }
    // May be called several times in one test, and nothing stored carries over from one call to
    // the next. The world itself sets access_token and server_internal_url after taking over the
    // given values, so passing those two keys has no effect.
    void open(QMap<QString, QString> stored = {}, std::vector<ProviderOverride> extra = {}) {
        w.reset();
        // The old world must be gone before the next is built. Its destructor clears the app's
        // test folders, while the constructor sets them; a plain assignment would construct first
        // and destroy second, leaving the new world without its folders.
        world.reset();
        world = std::make_unique<SettingsWorld>(std::move(stored), std::move(extra));
        await(world->c().read(ServerConfigProvider)->ready());
        // Waiting here means the page is built with the mode already known, so that its first set
        // of sections is the final one for the stored values.
        modeLoaded(world->c());
        w = std::make_unique<SettingsWindow>(world->c(), *world->clock);
        screen = w->openSettings();
        ASSERT_NE(screen, nullptr);
        settle();
    }
    // The store's live map, not a copy: reads see what the page has written so far, and an insert
    // changes the store without telling any provider.
    QMap<QString, QString>& stored() { return world->store->values; }
    // Looks through the page's descendants by object name. The result is null when no such widget
    // exists or when it is of another type than T.
    template <typename T> T* find(const char* name) {
        return screen->findChild<T*>(QString::fromLatin1(name));
    }
    // Presses 8 pixels from the left edge at half height. A check box or radio button reacts only
    // on its indicator and label, so the widget's centre, which QTest takes by default, can miss
    // them when the widget is stretched wide.
    void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2));
        settle();
    }
    // An empty string stands for no message on show, so comparing with "" checks that the page
    // stayed silent.
    QString snack() { return w->snackBars->isShowing() ? w->snackBars->text() : QString(); }
};

// The mode test asks the page about these 20 names and no others, so a new section goes unchecked
// until its name is added here.
const QStringList kSections{
    "serverSection",         "autoLockSection",      "appearanceSection", "languageSection",
    "legalSection",          "traySection",          "remoteAppsSection", "otherVaultsSection",
    "passwordHealthSection", "vaultProfilesSection", "statisticsSection", "auditLogSection",
    "digitalLegacySection",  "devicesSection",       "emailAliasSection", "passkeysSection",
    "exportSection",         "importSection",        "backupHubSection",  "resetSection"};

// Asks about the whole list, so a section too many fails as surely as one too few. Standalone
// expects 9 + 1 = 10 sections, the other cases 9 + 6 = 15. The remote apps, email alias, passkeys
// and backup hub sections are expected nowhere, because nothing is registered for them here.
TEST_F(Settings, EachVaultModeShowsItsSections) {
    const QStringList always{"appearanceSection", "languageSection",    "legalSection",
                             "traySection",       "otherVaultsSection", "passwordHealthSection",
                             "exportSection",     "importSection",      "resetSection"};
    const QStringList serverOnly{"serverSection",   "vaultProfilesSection", "statisticsSection",
                                 "auditLogSection", "digitalLegacySection", "devicesSection"};
    struct Case {
        // Empty means that no vault_mode is stored at all, which is a different start from storing
        // some unknown text.
        std::optional<QString> mode;
        QStringList shown;
    };
    // Only the exact text "standalone" leaves server mode. A missing value and the capitalised
    // "Standalone" both count as server mode, which pins the comparison as case-sensitive.
    for (const Case& c :
         {Case{"standalone", always + QStringList{"autoLockSection"}}, Case{"server", always + serverOnly},
          Case{std::nullopt, always + serverOnly}, Case{"Standalone", always + serverOnly}}) {
        QMap<QString, QString> values;
        if (c.mode) {
            values.insert("vault_mode", *c.mode);
        }
        open(values);
        // An empty optional compares unequal to any text, so the case without a stored mode
        // expects server mode without a branch of its own.
        EXPECT_EQ(screen->isServerMode(), c.mode != QLatin1String("standalone"))
            << c.mode.value_or("(none)").toStdString();
        QStringList shown;
        for (const QString& section : kSections) {
            if (screen->showsSection(section)) {
                shown << section;
            }
        }
        QStringList expected = c.shown;
        // Sorting both lists leaves membership as the only thing compared; the order of the
        // sections on the page is not tested here.
        std::sort(expected.begin(), expected.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, expected) << c.mode.value_or("(none)").toStdString();
    }
}

TEST_F(Settings, RegisteredEntriesJoinTheirSectionsAndTheModeIsFollowedLive) {
    // Builds the world by hand instead of through open(), because the entries have to be in the
    // registry before the page is created.
    world = std::make_unique<SettingsWorld>();
    auto& registry = *world->c().read(settingsRegistryProvider);
    // The factory sets no object name on its label. The later lookup of "aliasCard" succeeds only
    // if the widget gets the entry's name while the page is put together.
    const auto label = [](const char* text) {
        return [text](QWidget* parent) { return new QLabel(QString::fromLatin1(text), parent); };
    };
    registry.add({"aliasCard", settingsGroup::emailAlias, 0, label("alias")});
    registry.add({"passkeysTile", settingsGroup::passkeys, 0, label("passkeys")});
    registry.add({"backupHub", settingsGroup::backupHub, 0, label("backup")});
    modeLoaded(world->c());
    w = std::make_unique<SettingsWindow>(world->c(), *world->clock);
    screen = w->openSettings();
    EXPECT_TRUE(screen->showsSection("emailAliasSection"));
    EXPECT_TRUE(screen->showsSection("passkeysSection"));
    EXPECT_TRUE(screen->showsSection("backupHubSection"));
    EXPECT_FALSE(screen->showsSection("remoteAppsSection")) << "nothing registered";
    EXPECT_NE(find<QLabel>("aliasCard"), nullptr);

    // The standalone screens switch modes by storing it and re-reading the provider.
    stored().insert("vault_mode", "standalone");
    // The insert above goes past the providers, so nothing would notice it. Invalidating the
    // provider makes it load the mode again, and the page that is already open has to follow.
    world->c().invalidate(vaultModeProvider);
    ASSERT_TRUE(eventually([&] { return screen->showsSection("autoLockSection"); }));
    EXPECT_FALSE(screen->showsSection("serverSection"));
    // Registration alone does not show a section: the passkeys entry is still in the registry, yet
    // its section goes in standalone mode, while the email alias section stays.
    EXPECT_FALSE(screen->showsSection("passkeysSection"));
    EXPECT_TRUE(screen->showsSection("emailAliasSection"));
}

TEST_F(Settings, ThemeChoicesAreStoredAndDarkIsShownWhileTheThemeLoads) {
    // The notifier gets a store of its own, apart from the world's, so this test looks for the
    // written theme in values and not in stored(). "light" is stored so that a checked dark button
    // can only come from the loading state.
    auto values = std::make_shared<MemorySecretStore>();
    values->values.insert("theme_mode", "light");
    auto held = std::make_shared<HeldStore>(values);
    held->heldKey = "theme_mode";
    auto theme = std::make_shared<ThemeModeNotifier>(std::make_shared<SecureStorage>(held));
    // Opening does not hang on the held read, since open() waits only for the server settings and
    // the vault mode, and those come from the world's own store.
    open({}, {ProviderOverride::withValue(themeModeProvider, theme)});
    EXPECT_TRUE(screen->themeButton(ThemeMode::dark)->isChecked());
    held->release();
    ASSERT_TRUE(eventually([&] { return screen->themeButton(ThemeMode::light)->isChecked(); }));

    // Starts from light and goes dark, system, light, so each click is a real change from the
    // choice before it.
    for (const auto& [mode, text] :
         {std::pair{ThemeMode::dark, "dark"}, std::pair{ThemeMode::system, "system"},
          std::pair{ThemeMode::light, "light"}}) {
        click(screen->themeButton(mode));
        ASSERT_TRUE(eventually([&] { return values->values.value("theme_mode") == text; })) << text;
        EXPECT_EQ(theme->value(), mode);
        EXPECT_TRUE(screen->themeButton(mode)->isChecked());
    }
    EXPECT_EQ(screen->themeButton(ThemeMode::dark)->text(), "Dark");
    EXPECT_EQ(screen->themeButton(ThemeMode::system)->text(), "System (automatic)");
}

TEST_F(Settings, ALanguageChoiceIsStoredAndSwitchesTheTextsAtOnce) {
    open();
    // The root app's part: the catalogue follows the setting.
    const auto locale = world->c().read(localeProvider);
    // With the page as context object, the connection ends when the page is destroyed, so the
    // lambda cannot run for a page that is gone. No chosen locale falls back to English here,
    // where an app would follow the system.
    QObject::connect(locale.get(), &LocaleNotifier::changed, screen,
                     [&] { language.set(locale->value() ? qPrintable(*locale->value()) : "en"); });
    EXPECT_TRUE(screen->languageButton(std::nullopt)->isChecked());
    // Each language is named in that language itself. The order matches the codes in the loop
    // below: it, en, es, de, fr, pt.
    const QStringList names{"🇮🇹  Italiano", "🇬🇧  English",  "🇪🇸  Español",
                            "🇩🇪  Deutsch",  "🇫🇷  Français", "🇵🇹  Português"};
    QStringList shown;
    for (const char* code : {"it", "en", "es", "de", "fr", "pt"}) {
        shown << screen->languageButton(QString::fromLatin1(code))->text();
    }
    EXPECT_EQ(shown, names);

    click(screen->languageButton(QStringLiteral("de")));
    ASSERT_TRUE(eventually([&] { return stored().value("preferred_locale") == "de"; }));
    // The heading belongs to the page that was already open, so its German text shows that the
    // page translates itself in place, without being reopened.
    EXPECT_TRUE(eventually([&] { return find<QLabel>("resetHeading")->text() == "Gefahrenbereich"; }));
    EXPECT_EQ(screen->languageButton(std::nullopt)->text(), "System (automatisch)");

    click(screen->languageButton(std::nullopt));
    ASSERT_TRUE(eventually([&] { return !stored().contains("preferred_locale"); })) << "deleted, not emptied";
    EXPECT_TRUE(screen->languageButton(std::nullopt)->isChecked());
}

TEST_F(Settings, TheTraySwitchIsOnWhileLoadingAndStoresEachChange) {
    auto values = std::make_shared<MemorySecretStore>();
    // Stored as off, so that the switch showing on before the release can only be the loading
    // default.
    values->values.insert("tray_enabled", "false");
    auto held = std::make_shared<HeldStore>(values);
    held->heldKey = "tray_enabled";
    auto tray = std::make_shared<TrayEnabledNotifier>(std::make_shared<SecureStorage>(held));
    open({}, {ProviderOverride::withValue(trayEnabledProvider, tray)});
    QCheckBox* toggle = screen->trayTile()->toggle();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->accessibleName(), "Show in menu bar / system tray");
    held->release();
    ASSERT_TRUE(eventually([&] { return !toggle->isChecked(); }));

    click(screen->trayTile());
    ASSERT_TRUE(eventually([&] { return values->values.value("tray_enabled") == "true"; }));
    EXPECT_TRUE(toggle->isChecked());
    // The first click went to the tile and this one goes to the check box inside it. Each must
    // flip the value exactly once: if the box's click also counted as a tile click, the two flips
    // would cancel out and "true" would stay stored.
    click(toggle);
    ASSERT_TRUE(eventually([&] { return values->values.value("tray_enabled") == "false"; }));
    EXPECT_EQ(tray->value(), false);
}

// With nothing stored the switch is off. Turning it off again stores "false" instead of removing
// the key, and both the box and its tile work as targets.
TEST_F(Settings, TheSelfSignedSwitchStoresItsFlag) {
    open();
    const auto config = world->c().read(ServerConfigProvider);
    QCheckBox* toggle = screen->selfSignedTile()->toggle();
    EXPECT_FALSE(toggle->isChecked());
    click(toggle);
    ASSERT_TRUE(eventually([&] { return stored().value("server_allow_self_signed") == "true"; }));
    EXPECT_TRUE(config->value()->allowSelfSignedCerts);
    click(screen->selfSignedTile());
    ASSERT_TRUE(eventually([&] { return stored().value("server_allow_self_signed") == "false"; }));
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(Settings, SavingTheAddressesStoresThemTrimmedAndKeepsThePin) {
    const QString pin = QString(64, QLatin1Char('a'));
    // The pin has 64 characters, the length of a SHA-256 digest in hex. The internal address is
    // not passed, since the world fills it with the fake server's own address.
    open({{"server_pinned_cert_sha256", pin}, {"server_external_url", "https://old.example"}});
    EXPECT_EQ(screen->internalField()->edit()->text(), world->server.baseUrl()) << "filled from the settings";
    EXPECT_EQ(screen->externalField()->edit()->text(), "https://old.example");

    // Both kinds of padding are covered, spaces here and a tab on the next field. Both addresses
    // change to other hosts, and the pin must survive that.
    screen->internalField()->edit()->setText("  http://192.168.1.10:8080 ");
    screen->externalField()->edit()->setText("\thttps://vault.example.com  ");
    click(screen->saveButton());
    ASSERT_TRUE(eventually([&] { return !screen->isSaving(); }));
    EXPECT_EQ(stored().value("server_internal_url"), "http://192.168.1.10:8080");
    EXPECT_EQ(stored().value("server_external_url"), "https://vault.example.com");
    EXPECT_EQ(stored().value("server_pinned_cert_sha256"), pin);
    EXPECT_EQ(snack(), "") << "saving shows no message";
}

TEST_F(Settings, AnAddressTheDiskRefusesIsSaidInWordsAndTheOldOneStaysInForceAndStored) {
    // Pairs the error code the store fails with and the sentence the user must read for it. The
    // message on show is a fixed opening followed by these words.
    const struct {
        const char* code;
        const char* words;
    } cases[] = {
        {"disk_full",
         "There is no room left on this computer’s disk. Nothing was changed. Free some space (empty "
         "the trash, delete large files), then try again."},
        {"read_only_place",
         "This folder or disk cannot be written: it is read-only or not yours to change. Nothing "
         "was changed. Make it writable or choose another place, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A new world for each case also brings a new store, so the write failure of one case does
        // not reach the next.
        open({{"server_external_url", "https://old.example"}});
        // Switched on after opening, so the page loads from a working store and the save is the
        // first thing to meet the failure.
        world->store->failWrites = true;
        world->store->writeFailure = QString::fromUtf8(c.code);
        screen->externalField()->edit()->setText("https://new.example");
        click(screen->saveButton());
        ASSERT_TRUE(eventually([&] { return !screen->isSaving(); })) << "the save ends";
        EXPECT_EQ(snack(),
                  QStringLiteral("The change was not saved, and the previous value stays in force. ") +
                      QString::fromUtf8(c.words));
        // Checks the value in force and the stored one separately: a save that updated memory
        // before the write failed would pass the store checks but not this one.
        EXPECT_EQ(world->c().read(ServerConfigProvider)->value()->externalUrl, "https://old.example");
        EXPECT_EQ(stored().value("server_external_url"), "https://old.example");
        EXPECT_EQ(stored().value("server_internal_url"), world->server.baseUrl());
    }
}

TEST_F(Settings, AThemeTheDiskRefusesIsSaidInWordsAndTheChoiceInForceIsShownAgain) {
    open({{"theme_mode", "light"}});
    // The theme loads on its own and open() does not wait for it. Without this wait the click on
    // dark could fall in the loading state, where dark is already checked.
    ASSERT_TRUE(eventually([&] { return screen->themeButton(ThemeMode::light)->isChecked(); }));
    world->store->failWrites = true;
    world->store->writeFailure = QStringLiteral("disk_full");
    click(screen->themeButton(ThemeMode::dark));
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    EXPECT_TRUE(snack().startsWith(
        "The change was not saved, and the previous value stays in force. There is no room"));
    // A radio button checks itself on the click, before anything is stored. Light being checked
    // again therefore shows that the page put the choice back after the failure.
    EXPECT_TRUE(screen->themeButton(ThemeMode::light)->isChecked());
    EXPECT_EQ(world->c().read(themeModeProvider)->value(), ThemeMode::light);
    EXPECT_EQ(stored().value("theme_mode"), "light");
}

// One bad field blocks the whole save and the whole test, although the internal address is valid.
// The error appears only at the field that caused it.
TEST_F(Settings, AnInvalidAddressStopsBothSaveAndTest) {
    open();
    // Counted after opening, so requests made while the page loads are not mistaken for a
    // connection test.
    const int before = static_cast<int>(world->server.requests().size());
    screen->externalField()->edit()->setText("not a url");
    click(screen->saveButton());
    click(screen->testButton());
    EXPECT_EQ(screen->externalField()->error(), "Invalid URL");
    EXPECT_EQ(screen->internalField()->error(), "");
    EXPECT_FALSE(stored().contains("server_external_url"));
    EXPECT_EQ(static_cast<int>(world->server.requests().size()), before);
    EXPECT_EQ(screen->connectionTestPanel(), nullptr);
}

TEST_F(Settings, ATestOfTheSavedAddressesMakesTheAnsweringOneActive) {
    world.reset();
    open();
    world->server.route("GET", "/api/health/ping", FakeReply::json(200, {}));
    // The external address points at a closed local port, so the fake server behind the internal
    // address is the only one of the two that can answer and be recommended.
    screen->externalField()->edit()->setText(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
    // The addresses are saved before they are tested, and the wait below keeps the test click from
    // meeting a save still under way.
    click(screen->saveButton());
    ASSERT_TRUE(eventually([&] { return !screen->isSaving(); }));
    click(screen->testButton());
    ASSERT_TRUE(eventually([&] { return screen->connectionTestPanel() != nullptr; }));
    EXPECT_EQ(world->c().read(ServerConfigProvider)->value()->activeUrl, world->server.baseUrl());
    EXPECT_EQ(screen->connectionTestPanel()->recommendation(), "Recommended URL: " + world->server.baseUrl());
    EXPECT_TRUE(screen->testButton()->isEnabled());
}

TEST_F(Settings, TheAutoLockChooserStoresTheChoiceAndCloses) {
    open({{"vault_mode", "standalone"}});
    auto* tile = find<SettingsTile>("autoLockTile");
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(eventually([&] { return tile->subtitle() == "5 minutes"; })) << "nothing stored means 5";
    click(tile);
    auto* chooser = qobject_cast<AutoLockChooser*>(openDialog());
    ASSERT_NE(chooser, nullptr);
    QStringList labels;
    QStringList marked;
    for (QPushButton* b : chooser->choiceButtons()) {
        // The choices are read in the order shown, and that order matters further down: index 3 is
        // "15 minutes" and index 0 is "Never".
        labels << b->text();
        if (b->property("current").toBool()) {
            marked << b->text();
        }
    }
    EXPECT_EQ(labels, (QStringList{"Never", "1 minute", "5 minutes", "15 minutes", "30 minutes", "1 hour"}));
    EXPECT_EQ(marked, QStringList{"5 minutes"});
    QTest::mouseClick(chooser->choiceButtons()[3], Qt::LeftButton);
    // The first chooser must be closed before the next opens, since openDialog() returns the first
    // open dialog it finds and could hand back the old one.
    ASSERT_TRUE(eventually([&] { return w->navigator->openDialogCount() == 0; }));
    EXPECT_EQ(stored().value("auto_lock_minutes"), "15");
    EXPECT_EQ(tile->subtitle(), "15 minutes");

    click(tile);
    chooser = qobject_cast<AutoLockChooser*>(openDialog());
    ASSERT_NE(chooser, nullptr);
    QTest::mouseClick(chooser->choiceButtons()[0], Qt::LeftButton);
    // "Never" is stored as the number 0 and not by removing the key, because a missing value means
    // 5 minutes.
    ASSERT_TRUE(eventually([&] { return stored().value("auto_lock_minutes") == "0"; }));
    EXPECT_EQ(tile->subtitle(), "Never");
}

// The server vault's sidebar and the settings show the auto-lock alike: the same subtitle and,
// in the chooser, the same labels with the same one (or none) marked as current.
TEST_F(Settings, TheSidebarAndTheSettingsShowTheSameAutoLockForEveryStoredValue) {
    // Reads any dialog by its push buttons alone, so one function serves both choosers although
    // they are different dialogs. The icon is taken as the mark of the current choice: five
    // minutes gives "5 minutes (current)" among otherwise plain labels.
    const auto chooserState = [](QDialog* dialog) {
        QStringList state;
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            state << b->text() + (b->icon().isNull() ? QString() : QStringLiteral(" (current)"));
        }
        return state.join(QStringLiteral(", ")).toStdString();
    };
    // Each choice ("0" is never), a number that is no choice, a text that is no number.
    const std::vector<std::pair<QString, QString>> cases{
        {"0", "Never"},       {"1", "1 minute"}, {"5", "5 minutes"}, {"15", "15 minutes"},
        {"30", "30 minutes"}, {"60", "1 hour"},  {"10", "Never"},    {"soon", "Never"}};
    for (const auto& [text, label] : cases) {
        SCOPED_TRACE(text.toStdString());
        // Standalone mode is needed because the settings page shows its auto-lock section in that
        // mode only. The sidebar is pushed by hand below, so it does not depend on the mode.
        open({{"vault_mode", "standalone"}, {"auto_lock_minutes", text}});
        auto* tile = find<SettingsTile>("autoLockTile");
        ASSERT_NE(tile, nullptr);
        const auto minutes = world->c().read(AutoLockMinutesProvider);
        ASSERT_TRUE(eventually([&] { return !minutes->isLoading(); }));
        settle();
        EXPECT_EQ(tile->subtitle(), label);
        click(tile);
        QDialog* settingsChooser = openDialog();
        ASSERT_NE(settingsChooser, nullptr);
        // What is marked is not compared with a fixed text. The test only demands that both
        // choosers agree, which also covers values such as 10 that match no choice.
        const std::string inSettings = chooserState(settingsChooser);
        settingsChooser->reject();
        ASSERT_TRUE(eventually([&] { return w->navigator->openDialogCount() == 0; }));

        // The sidebar gets the same container as the settings page, so both read one auto-lock
        // value and any difference comes from how they show it.
        auto context =
            std::make_shared<const VaultHomeContext>(VaultHomeContext{world->c(), w->routes, {}, {}});
        auto* sidebar = new VaultSidebar(context);
        w->navigator->push(sidebar);
        settle();
        auto* sidebarTile = sidebar->findChild<SidebarNavTile*>(QStringLiteral("tile:autoLock"));
        ASSERT_NE(sidebarTile, nullptr);
        EXPECT_EQ(sidebarTile->subtitle(), label);
        click(sidebarTile);
        QDialog* sidebarChooser = openDialog();
        ASSERT_NE(sidebarChooser, nullptr);
        EXPECT_EQ(chooserState(sidebarChooser), inSettings);
        sidebarChooser->reject();
        ASSERT_TRUE(eventually([&] { return w->navigator->openDialogCount() == 0; }));
    }
}

TEST_F(Settings, TilesOpenTheirScreens) {
    // No mode is stored, so the page is in server mode, which tiles such as statistics, audit log
    // and devices need in order to be there.
    open();
    for (const auto& [tile, route] :
         std::vector<std::pair<const char*, const char*>>{{"privacyTile", "PrivacyInfoScreen"},
                                                          {"otherVaultsTile", "ExternalImportScreen"},
                                                          {"passwordHealthTile", "PasswordHealthScreen"},
                                                          {"vaultProfilesTile", "VaultProfilesScreen"},
                                                          {"statisticsTile", "VaultStatisticsScreen"},
                                                          {"auditLogTile", "AuditLogScreen"},
                                                          {"digitalLegacyTile", "EmergencyAccessScreen"},
                                                          {"devicesTile", "DevicesScreen"},
                                                          {"csvImportTile", "CsvImportScreen"}}) {
        click(find<SettingsTile>(tile));
        EXPECT_EQ(w->currentRoute(), route) << tile;
        // Back to the settings page before the next round, as the next tile lies on the page that
        // was just covered.
        w->navigator->pop();
        settle();
    }
    click(find<QWidget>("settingsBack"));
    // The window starts with a plain home page at depth 1 and the settings lie above it at 2, so
    // depth 1 means that the back button closed just the settings.
    EXPECT_EQ(w->navigator->depth(), 1);
}

// How an export run ends, from the warning to the exporter.
struct ExportCase {
    const char* what;
    // Whether the plaintext warning is accepted; false presses its cancel button.
    bool confirm;
    std::optional<bool> verified; // the master-password dialog's answer
    // False locks the vault instead of loading it, so there is nothing to export.
    bool loadVault;
    // The error code the exporter throws. The call is recorded before the throw, so a failing run
    // still has an entry in exporterCalls.
    std::optional<QString> exporterFails;
    // Expected calls as format and number of items; empty means that the exporter must not be
    // reached.
    std::vector<std::pair<QString, int>> exporterCalls;
    // The expected message, empty when the run has to end without one.
    QString snack;
};

TEST_F(Settings, AnExportNeedsTheWarningAndTheVerificationBeforeTheExporterRuns) {
    // The first case would pass the verification, so only the refused warning can stop it.
    // Cancelling at any of the three points, including the exporter's export_cancelled, ends
    // silently, while other failures are reported in words.
    const std::vector<ExportCase> cases{
        {"warning cancelled", false, true, true, std::nullopt, {}, ""},
        {"verification cancelled", true, std::nullopt, true, std::nullopt, {}, ""},
        {"exported",
         true,
         true,
         true,
         std::nullopt,
         {{"csv", 2}},
         "Exported to /home/ada/kelvory_export.csv"},
        {"save dialog closed", true, true, true, "export_cancelled", {{"csv", 2}}, ""},
        {"write failed",
         true,
         true,
         true,
         "file_write_failed",
         {{"csv", 2}},
         "Export failed: The file could not be written. Nothing was changed; check the folder, then try "
         "again."},
        {"disk full",
         true,
         true,
         true,
         "disk_full",
         {{"csv", 2}},
         "Export failed: There is no room left on this computer’s disk. Nothing was changed. Free some space "
         "(empty the trash, delete large files), then try again."},
        {"vault locked", true, true, false, std::nullopt, {}, "Export failed: Vault locked"},
    };
    for (const ExportCase& c : cases) {
        open();
        // Set before loading, because the sync answers with whatever is served at that moment. One
        // login is a favourite and one is not; the expected count of 2 shows that both are
        // exported.
        world->serve(OrderedJson::array({world->login(1), world->login(2, false)}));
        if (c.loadVault) {
            const auto vault = world->c().read(VaultStateProvider);
            await(vault->loadVault());
        } else {
            world->c().read(LockStateProvider)->lockVault();
        }
        world->recorded.dialogAnswer = c.verified;
        world->exporter->failWith = c.exporterFails;

        click(screen->exportRow(ExportFormat::csv));
        auto* warning = qobject_cast<ConfirmDialog*>(openDialog());
        ASSERT_NE(warning, nullptr) << c.what;
        EXPECT_EQ(warning->findChild<QLabel*>("confirmDialogTitle")->text(), "Security warning");
        EXPECT_EQ(
            warning->findChild<QLabel*>("confirmDialogMessage")->text(),
            "The exported file will contain all passwords and sensitive data in plaintext. Store it in a "
            "secure location and delete it when no longer needed.");
        EXPECT_EQ(warning->confirmButton()->text(), "Export anyway");
        // Pins the order of the two steps: the master password may be asked for only once the
        // warning has been accepted.
        EXPECT_EQ(world->recorded.calls.count("dialog"), 0) << "nothing is asked before the warning";
        QTest::mouseClick(c.confirm ? warning->confirmButton() : warning->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(
            eventually([&] { return !screen->isExporting() && w->navigator->openDialogCount() == 0; }));
        // Pauses and then waits again, so that a step which starts only after the warning has
        // closed is also over before the results are checked.
        QTest::qWait(20);
        ASSERT_TRUE(eventually([&] { return !screen->isExporting(); }));

        // The locked vault expects one verification as well, so the lock is reported after the
        // password step and not before it.
        EXPECT_EQ(world->recorded.calls.count("dialog"), c.confirm ? 1 : 0) << c.what;
        EXPECT_EQ(world->exporter->calls, c.exporterCalls) << c.what;
        EXPECT_EQ(snack(), c.snack) << c.what;
        // Checked for every outcome, cancelled and failed runs included: no ending may leave
        // either export row blocked.
        EXPECT_FALSE(screen->exportRow(ExportFormat::csv)->isBusy()) << c.what;
        EXPECT_TRUE(screen->exportRow(ExportFormat::json)->isEnabled()) << c.what;
    }
}

TEST_F(Settings, JsonGoesToTheJsonExporter) {
    open();
    world->serve(OrderedJson::array({world->login(1)}));
    await(world->c().read(VaultStateProvider)->loadVault());
    world->recorded.dialogAnswer = true;
    click(screen->exportRow(ExportFormat::json));
    auto* warning = qobject_cast<ConfirmDialog*>(openDialog());
    ASSERT_NE(warning, nullptr);
    QTest::mouseClick(warning->confirmButton(), Qt::LeftButton);
    // Waits for the recorded call as well as for the flag, since the flag alone could also be down
    // before the export has begun.
    ASSERT_TRUE(eventually([&] { return !world->exporter->calls.empty() && !screen->isExporting(); }));
    EXPECT_EQ(world->exporter->calls, (std::vector<std::pair<QString, int>>{{"json", 1}}));
}

TEST_F(Settings, ResetDeletesEverythingLocksTheVaultsAndShowsTheIntroduction) {
    // The values are spread over several features on purpose, so that a reset which clears only
    // some keys leaves one of them behind.
    open({{"vault_mode", "server"},
          {"onboarding_done", "true"},
          {"theme_mode", "dark"},
          {"server_pinned_cert_sha256", QString(64, QLatin1Char('b'))}});
    world->serve(OrderedJson::array({world->login(1)}));
    const auto vault = world->c().read(VaultStateProvider);
    await(vault->loadVault());
    await(world->c().read(onboardingDoneProvider)->ready());
    // Both databases exist and are open.
    const QString cache = app_paths::databasesDir() + "/vault_cache.db";
    await(world->c().read(LocalDatabaseProvider)->openCacheDatabase());
    auto standaloneDb = world->c().read(StandaloneVaultDbProvider);
    await(standaloneDb->openStandaloneDb());
    const QString standalone = standaloneDb->path();
    // The files must exist now, otherwise finding them gone after the reset would prove nothing.
    ASSERT_TRUE(QFile::exists(cache));
    ASSERT_TRUE(QFile::exists(standalone));
    // Fetched before the reset, so the later check looks at the key store that was in use and not
    // at one the provider may have made since.
    auto keys = world->c().read(StandaloneKeyStoreProvider);
    // Sealed under the key in force before the reset; it serves afterwards as the probe that this
    // key is really gone.
    const QString sealedBefore = await(world->dbCrypto->encryptBlob("cached reply"));
    w->navigator->push(PrivacyInfoRoute{});
    w->navigator->popUntil(screen);

    // Cancelled: nothing happens.
    click(screen->resetButton());
    auto* question = qobject_cast<ConfirmDialog*>(openDialog());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel*>("confirmDialogTitle")->text(), "Reset app?");
    EXPECT_EQ(question->confirmButton()->text(), "Reset");
    QTest::mouseClick(question->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(stored().contains("access_token"));
    // Home and settings make 2, so a cancelled reset leaves the page open.
    EXPECT_EQ(w->navigator->depth(), 2);

    click(screen->resetButton());
    question = qobject_cast<ConfirmDialog*>(openDialog());
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
    // The page closing is the sign that the reset has run. From here on the screen pointer must
    // not be used, and the checks go through the world instead.
    ASSERT_TRUE(eventually([&] { return w->navigator->depth() == 1; })) << "the settings page closes";

    // The store holds only what a first start makes: a new database key. The old key is gone
    // from memory too, so nothing written after the reset is sealed under a key whose stored
    // copy no longer exists, and what was sealed before cannot be opened.
    EXPECT_EQ(stored().keys(), QStringList{"db_encryption_key"});
    EXPECT_THROW(await(world->dbCrypto->decryptBlob(sealedBefore)), AppError);
    const QString sealedAfter = await(world->dbCrypto->encryptBlob("cached reply"));
    // Stands in for the next start of the app: it begins without the key and takes it from the
    // store. Opening the blob sealed just before shows that the key in memory and the stored one
    // are the same.
    DbCrypto restarted;
    await(loadOrCreateDbKey(restarted, *world->storage));
    EXPECT_EQ(await(restarted.decryptBlob(sealedAfter)), "cached reply");
    EXPECT_FALSE(QFile::exists(cache));
    EXPECT_FALSE(QFile::exists(standalone));
    EXPECT_FALSE(world->crypto->isUnlocked());
    EXPECT_FALSE(keys->isUnlocked());
    EXPECT_TRUE(world->c().read(LockStateProvider)->isLocked());
    EXPECT_TRUE(std::holds_alternative<VaultEmptyState>(vault->state()));
    // What the home routing reads again: no introduction done, no mode, no server, signed out.
    const auto onboarding = world->c().read(onboardingDoneProvider);
    await(onboarding->ready());
    EXPECT_EQ(onboarding->value(), false);
    modeLoaded(world->c());
    EXPECT_EQ(world->c().read(vaultModeProvider)->mode(), std::nullopt);
    const auto config = world->c().read(ServerConfigProvider);
    await(config->ready());
    // Two outcomes are accepted: no settings at all, or settings without an address.
    EXPECT_FALSE(config->value() && config->value()->baseUrl());
    const auto auth = world->c().read(AuthStateProvider);
    await(auth->ready());
    EXPECT_TRUE(std::holds_alternative<SignedOutState>(*auth->state()));
}

TEST_F(Settings, ResetLocksAnOpenStandaloneVault) {
    open({{"vault_mode", "standalone"}});
    const auto unlock = world->c().read(StandaloneUnlockNotifierProvider);
    await(unlock->createStandaloneVault("correct horse"));
    const auto controller = world->c().read(StandaloneVaultControllerProvider);
    // The vault has to be open before the reset; on a controller that had not finished loading,
    // the locked state checked later would say little.
    ASSERT_TRUE(eventually([&] { return controller->loadedStandaloneState().has_value(); }));
    const QString file = world->c().read(StandaloneVaultDbProvider)->path();
    ASSERT_TRUE(QFile::exists(file));

    click(screen->resetButton());
    auto* question = qobject_cast<ConfirmDialog*>(openDialog());
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return w->navigator->depth() == 1; }));
    // Asks the controller fetched before the reset, so it is the opened vault itself that must
    // have been locked.
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(controller->state()));
    EXPECT_FALSE(world->c().read(StandaloneKeyStoreProvider)->isUnlocked());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(stored().contains("standalone_salt"));
}

TEST_F(Settings, EveryTileReadsAsANamedButtonAndNoStopIsNameless) {
    // Both modes are walked because each shows tiles the other lacks, such as the auto-lock tile
    // in standalone mode.
    for (const char* mode : {"server", "standalone"}) {
        SCOPED_TRACE(mode);
        open({{"vault_mode", QString::fromLatin1(mode)}});
        const QList<SettingsTile*> tiles = screen->findChildren<SettingsTile*>();
        // Without this an empty page would pass, since the loop below would have nothing to check.
        ASSERT_FALSE(tiles.isEmpty());
        for (SettingsTile* tile : tiles) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(tile);
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->role(), QAccessible::PushButton) << tile->objectName().toStdString();
            // The accessible name has to equal the visible title, so a screen reader announces the
            // tile by the words on it.
            EXPECT_EQ(iface->text(QAccessible::Name), tile->title()) << tile->objectName().toStdString();
        }
        EXPECT_EQ(strayStops(screen), QString());
    }
}

} // namespace
} // namespace kelvory::test
