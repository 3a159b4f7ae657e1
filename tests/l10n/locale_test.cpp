/*
 * Follows a language from its choice to the texts on screen: a QLocale is turned into a catalogue,
 * a stored and a system language are weighed against each other, and scopes in the object tree
 * hand out the result. In the scope tests the order of steps matters, since each update or
 * deletion decides what the next call of AppLocalizations::of returns.
 */
#include "l10n/app_localizations_delegate.h"
#include "l10n/language_catalogue.h"
#include "l10n/locale_resolution.h"
#include "l10n/localization_scope.h"
#include "l10n_test_support.h"
#include "platform/app_error.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

TEST(CatalogueLookup, picksTheLanguageByItsCodeAloneAndNamesIt) {
    struct Case {
        const char* locale;
        const char* code;
    };
    for (const Case& c :
         {Case{"de", "de"}, Case{"de_AT", "de"}, Case{"en_US", "en"}, Case{"es_MX", "es"},
          Case{"fr_CA", "fr"}, Case{"it_CH", "it"}, Case{"pt_BR", "pt"}, Case{"pt_PT", "pt"}}) {
        auto l10n = lookupAppLocalizations(QLocale(c.locale));
        EXPECT_EQ(l10n->localeName(), c.code) << c.locale;
        EXPECT_TRUE(AppLocalizationsDelegate().isSupported(QLocale(c.locale))) << c.locale;
    }
    // The locale name alone would not prove which class was built, so the dynamic type is checked
    // too.
    EXPECT_NE(dynamic_cast<AppLocalizationsPt*>(lookupAppLocalizations(QLocale("pt_BR")).get()), nullptr);
    EXPECT_NE(dynamic_cast<AppLocalizationsDe*>(AppLocalizationsDelegate().load(QLocale("de_AT")).get()),
              nullptr);
    // The European Portuguese word is right even for pt_BR, because one catalogue serves both
    // regions.
    EXPECT_EQ(lookupAppLocalizations(QLocale("pt_BR"))->password(), "Palavra-passe");
    EXPECT_FALSE(AppLocalizationsDelegate().shouldReload(AppLocalizationsDelegate()));
}

TEST(CatalogueLookup, refusesOtherLanguagesWithTheGeneratorNote) {
    for (const char* name : {"iw", "he", "ja_JP"}) {
        EXPECT_FALSE(AppLocalizationsDelegate().isSupported(QLocale(name))) << name;
        try {
            lookupAppLocalizations(QLocale(name));
            // The other checks sit in the catch block, so without this line a lookup that returned
            // normally would pass unnoticed.
            ADD_FAILURE() << name << " was accepted";
        } catch (const AppError& e) {
            EXPECT_EQ(e.code(), "unsupported_locale");
            EXPECT_TRUE(
                e.message().startsWith("AppLocalizations.delegate failed to load unsupported locale \"" +
                                       QLocale(name).name() + "\". "))
                << e.message().toStdString();
            EXPECT_TRUE(
                e.message().contains("This is likely an issue with the localizations generation tool."));
        }
    }
}

TEST(LocaleChoice, storedLanguageThenSystemThenEnglish) {
    struct Case {
        // Empty means nothing was stored, which differs from a stored text that names no known
        // language, such as "xx"; both end at the system locale.
        std::optional<QString> stored;
        std::optional<QLocale> system;
        Language expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, QLocale("pt_BR"), Language::pt}, // region plays no part
        {std::nullopt, QLocale("de_AT"), Language::de},
        {std::nullopt, QLocale("ja_JP"), Language::en}, // unsupported system language
        {std::nullopt, std::nullopt, Language::en},     // the system gives no locale
        {QString("de"), QLocale("en_US"), Language::de},
        {QString("it"), QLocale("ja_JP"), Language::it},
        {QString("fr"), std::nullopt, Language::fr},
        {QString("xx"), QLocale("es_ES"), Language::es}, // a damaged stored value counts as none
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(resolveLanguage(cases[i].stored, cases[i].system), cases[i].expected) << "case " << i;
    }
}

TEST(LocalizationScope, switchingTheLanguageChangesEveryTextAtOnce) {
    QObject window;
    // The dialog has no scope of its own, so its texts must come from the window's. It is declared
    // after the window so that it is destroyed first; otherwise the window would delete a child
    // that lives on the stack.
    QObject dialog(&window);
    auto* scope = new LocalizationScope(&window);
    QSignalSpy changed(scope, &LocalizationScope::changed);

    scope->update(std::nullopt, QLocale("en_US"));
    EXPECT_EQ(changed.count(), 0); // already English
    auto before = AppLocalizations::of(&dialog);
    EXPECT_EQ(before->localeName(), "en");

    for (Language target : translatedLanguages()) {
        // The system locale stays en_US in every round, so a new text can only come from the
        // stored code.
        scope->update(languageCode(target), QLocale("en_US"));
        auto after = AppLocalizations::of(&dialog);
        auto reference = catalogue(target);
        ASSERT_EQ(after->localeName(), languageCode(target));
        int differing = 0;
        for (const auto& a : textAccessors()) {
            EXPECT_EQ(((*after).*a.get)(), ((*reference).*a.get)()) << a.key;
            differing += ((*after).*a.get)() != ((*before).*a.get)() ? 1 : 0;
        }
        // Only the few names and codes that every language writes alike (the six language names
        // among them) stay as they were.
        EXPECT_GT(differing, static_cast<int>(textAccessors().size()) - 40);
        // Accessors in the table take no argument, so a counted message is checked separately.
        EXPECT_EQ(after->foldersCount(2), reference->foldersCount(2));
        EXPECT_NE(after->foldersCount(2), before->foldersCount(2));
    }
    EXPECT_EQ(changed.count(), 5);

    // Deleting the preference follows the system again, without a restart.
    scope->update(std::nullopt, QLocale("en_GB"));
    EXPECT_EQ(AppLocalizations::of(&dialog)->unlockAppTitle(), "Unlock Kelvory");
    // Five changes came from the loop; the sixth is the step from Portuguese back to English.
    EXPECT_EQ(changed.count(), 6);
    // A catalogue a screen still holds stays valid and unchanged.
    EXPECT_EQ(before->save(), "Save");
}

TEST(LocalizationScope, theNearestScopeWinsAndTheApplicationScopeIsTheFallback) {
    QObject orphan;
    // These two checks must run before the application gets a scope, as they pin the English
    // default used when there is none.
    EXPECT_EQ(AppLocalizations::of(&orphan)->localeName(), "en");
    EXPECT_EQ(AppLocalizations::of(nullptr)->localeName(), "en");

    auto* appScope = new LocalizationScope(QCoreApplication::instance());
    appScope->update(QString("it"), std::nullopt);
    EXPECT_EQ(AppLocalizations::of(&orphan)->localeName(), "it");

    QObject window;
    QObject child(&window);
    auto* windowScope = new LocalizationScope(&window);
    windowScope->update(QString("fr"), std::nullopt);
    EXPECT_EQ(AppLocalizations::of(&child)->localeName(), "fr");
    // A scope passed as the starting object answers for itself: French, not the application's
    // Italian.
    EXPECT_EQ(AppLocalizations::of(windowScope)->localeName(), "fr");
    // The application object outlives this test, so a scope left on it would turn the default of
    // later tests Italian. The window's French scope still exists here, but the orphan is outside
    // that window.
    delete appScope;
    EXPECT_EQ(AppLocalizations::of(&orphan)->localeName(), "en");
}
