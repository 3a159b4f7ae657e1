/*
 * Checks how the theme, compact view, tray and language settings pass between the secret store and
 * their notifiers. Each test sets up a ShellWorld, gets notifiers through loaded(), and compares
 * their values with the texts in world.values. Unknown or unreadable texts end in a default, a
 * change is written before the state shows it, and a failed write leaves both untouched.
 */
#include "shell/compact_view_notifier.h"
#include "shell/locale_notifier.h"
#include "shell/theme_mode_notifier.h"
#include "shell/tray_enabled_notifier.h"

#include "tests/shell/shell_fixture.h"

#include <gtest/gtest.h>

#include "tests/support/await.h"
#include "tests/support/failures.h"

using namespace kelvory;
using test::ShellWorld;

namespace {
const QString kTheme = QStringLiteral("theme_mode");
const QString kLocale = QStringLiteral("preferred_locale");
const QString kCompact = QStringLiteral("compact_view");
const QString kTray = QStringLiteral("tray_enabled");

// Waits for ready(), so value() gives the outcome of the store read and not the state before it.
template <typename N> std::shared_ptr<N> loaded(ShellWorld& world, const Provider<N>& provider) {
    auto notifier = world.c().read(provider);
    test::await(notifier->ready());
    return notifier;
}
} // namespace

TEST(SettingsState, storedTextsReadByTheirExactRule) {
    struct Case {
        std::optional<QString> theme, compact, tray;
        ThemeMode expectedTheme;
        bool expectedCompact, expectedTray;
    };
    // Case matters, and the two switches lean opposite ways: True and 1 leave compact view off,
    // its default, while no and 0 leave the tray on, its default. Dark with a capital gives
    // system.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, ThemeMode::system, false, true},
        {QStringLiteral("dark"), QStringLiteral("true"), QStringLiteral("false"), ThemeMode::dark, true,
         false},
        {QStringLiteral("light"), QStringLiteral("True"), QStringLiteral("no"), ThemeMode::light, false,
         true},
        {QStringLiteral("Dark"), QStringLiteral("1"), QStringLiteral("0"), ThemeMode::system, false, true},
        {QStringLiteral("system"), QStringLiteral("false"), QStringLiteral("true"), ThemeMode::system, false,
         true},
    };
    for (const Case& c : cases) {
        QMap<QString, QString> stored;
        if (c.theme)
            stored.insert(kTheme, *c.theme);
        if (c.compact)
            stored.insert(kCompact, *c.compact);
        if (c.tray)
            stored.insert(kTray, *c.tray);
        ShellWorld world(stored);
        const auto label = c.theme.value_or(QStringLiteral("(none)")).toStdString();
        EXPECT_EQ(loaded(world, themeModeProvider)->value(), c.expectedTheme) << label;
        EXPECT_EQ(loaded(world, compactViewProvider)->value(), c.expectedCompact) << label;
        EXPECT_EQ(loaded(world, trayEnabledProvider)->value(), c.expectedTray) << label;
        EXPECT_EQ(loaded(world, localeProvider)->value(), std::nullopt) << "no language: follow the device";
    }
}

TEST(SettingsState, unreadableStoreGivesTheDefaults) {
    // Each stored text differs from its setting's default, so a read that got through despite
    // failingKeys would show as a wrong value.
    ShellWorld world({{kTheme, QStringLiteral("dark")},
                      {kTray, QStringLiteral("false")},
                      {kCompact, QStringLiteral("true")},
                      {kLocale, QStringLiteral("de")}});
    world.store->failingKeys = {kTheme, kTray, kCompact, kLocale};
    EXPECT_EQ(loaded(world, themeModeProvider)->value(), ThemeMode::system);
    EXPECT_EQ(loaded(world, trayEnabledProvider)->value(), true);
    EXPECT_EQ(loaded(world, compactViewProvider)->value(), false);
    EXPECT_EQ(loaded(world, localeProvider)->value(), std::nullopt);
}

TEST(SettingsState, eachChangeIsStoredBeforeTheStateShowsIt) {
    ShellWorld world;
    auto theme = loaded(world, themeModeProvider);
    // Stays empty until changed fires, so a missing signal fails the comparison too. The slot
    // reads the store during the signal, which proves the write came first.
    std::optional<QString> storedWhenChanged;
    QObject::connect(theme.get(), &ThemeModeNotifier::changed,
                     [&] { storedWhenChanged = world.values->values.value(kTheme); });
    test::await(theme->set(ThemeMode::light));
    EXPECT_EQ(storedWhenChanged, QStringLiteral("light"));
    EXPECT_EQ(theme->value(), ThemeMode::light);
    // Following the system is stored as a text, unlike the language, where following the device
    // removes the key.
    test::await(theme->set(ThemeMode::system));
    EXPECT_EQ(world.values->values.value(kTheme), QStringLiteral("system"));

    auto compact = loaded(world, compactViewProvider);
    // Compact view starts off with nothing stored, so two toggles write true and then false; off
    // is written out, not deleted.
    test::await(compact->toggle());
    EXPECT_EQ(world.values->values.value(kCompact), QStringLiteral("true"));
    test::await(compact->toggle());
    EXPECT_EQ(world.values->values.value(kCompact), QStringLiteral("false"));
    EXPECT_EQ(compact->value(), false);

    auto tray = loaded(world, trayEnabledProvider);
    test::await(tray->set(false));
    EXPECT_EQ(world.values->values.value(kTray), QStringLiteral("false"));
    EXPECT_EQ(tray->value(), false);
}

TEST(SettingsState, languageIsStoredInCanonicalFormAndFollowingTheDeviceDeletesIt) {
    ShellWorld world;
    auto locale = loaded(world, localeProvider);
    // iw is the old code for Hebrew and he the current one, so the stored text differs from the
    // one passed in.
    test::await(locale->set(QStringLiteral("iw")));
    EXPECT_EQ(world.values->values.value(kLocale), QStringLiteral("he"));
    test::await(locale->set(QStringLiteral("de")));
    EXPECT_EQ(locale->value(), QStringLiteral("de"));
    test::await(locale->set(std::nullopt));
    EXPECT_FALSE(world.values->values.contains(kLocale)) << "deleted, not stored as an empty text";
    EXPECT_EQ(locale->value(), std::nullopt);
}

TEST(SettingsState, aFailedWriteReachesTheCallerAndLeavesTheStateAsItWas) {
    ShellWorld world;
    auto theme = loaded(world, themeModeProvider);
    // The world starts with no stored theme, so before is the default, and the key must still be
    // missing after the failed write.
    const auto before = theme->value();
    world.values->failWrites = true;
    EXPECT_EQ(test::failureOf([&] { test::await(theme->set(ThemeMode::dark)); }).code,
              "secure_store_write_failed");
    EXPECT_EQ(theme->value(), before);
    EXPECT_FALSE(world.values->values.contains(kTheme));
}
