// The privacy page: its texts in every language, the link row only for a web address, and the
// message when the browser cannot be started.
#include "shell/settings/privacy_info_screen.h"
#include "shell/settings/settings_screen_widgets.h"

#include "platform/manual_clock.h"
#include "settings_fixture.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// A shown window with a navigator, a snack bar host and a clock that moves only when a test
// advances it, so message timeouts need no real waiting.
struct PrivacyWindow {
    QMainWindow window;
    Navigator* navigator = new Navigator;
    ManualClock clock;
    SnackBarHost* snackBars;
    PrivacyWindow() {
        // The main window takes ownership of its central widget, so the navigator is deleted along
        // with it.
        window.setCentralWidget(navigator);
        snackBars = new SnackBarHost(navigator, clock);
        // An empty first page lies beneath the screen under test, giving the back arrow somewhere
        // to return to.
        navigator->push(new QWidget);
        window.resize(480, 800);
        window.show();
    }
};

// Collects label texts from the whole widget tree. Labels without text or with a picture are left
// out, so the list holds just the words on the page.
QStringList texts(const QWidget& screen) {
    QStringList out;
    for (const QLabel* label : screen.findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && label->pixmap().isNull()) {
            out << label->text();
        }
    }
    return out;
}

TEST(PrivacyInfo, ShowsItsTextsInEveryLanguage) {
    AppLanguage language;
    QSet<QString> introductions;
    for (const char* code : {"de", "en", "es", "fr", "it", "pt"}) {
        // The language is set before the screen is built, so its labels are created in that
        // language.
        language.set(code);
        PrivacyInfoScreen screen;
        const auto l = AppLocalizations::of(&screen);
        const QStringList shown = texts(screen);
        for (const QString& expected :
             {l->privacyHowWeHandleData(), l->privacyTemplateNotice(), l->privacyIntroTitle(),
              l->privacyIntroBody(), l->privacyDataTitle(), l->privacyDataBody(), l->security(),
              l->privacySecurityBody(), l->privacyRightsTitle(), l->privacyRightsBody(),
              l->privacyContactTitle(), l->privacyContact(), l->openDeveloperWebsite()}) {
            EXPECT_TRUE(shown.contains(expected)) << code << ": " << expected.toStdString();
        }
        // A set drops duplicates: if two languages shared one introduction, fewer than six would
        // remain at the end.
        introductions.insert(l->privacyIntroBody());
        ASSERT_NE(screen.websiteRow(), nullptr) << code;
        EXPECT_EQ(screen.websiteRow()->subtitle(), "https://morvane.com");
        // Only the back arrow and the link row can be pressed.
        EXPECT_TRUE(screen.findChildren<QPushButton*>().isEmpty());
    }
    EXPECT_EQ(introductions.size(), 6) << "each language has its own text";
    language.set("en");
    PrivacyInfoScreen english;
    // The loop compares the page with the same localizations it is built from; this literal
    // sentence pins the English wording itself.
    EXPECT_TRUE(texts(english).contains(
        "Privacy questions: privacy@morvane.com — developer: Morvane (morvane.com)."));
}

TEST(PrivacyInfo, TheLinkRowIsShownOnlyForAWebAddress) {
    AppLanguage language;
    language.set("en");
    for (const auto& [address, shown] :
         std::vector<std::pair<QString, bool>>{{"https://morvane.com", true},
                                               {"http://morvane.com/privacy", true},
                                               {"ftp://morvane.com", false},
                                               {"javascript:alert(1)", false},
                                               {"morvane.com", false},
                                               {"https://", false}}) {
        PrivacyInfoScreen screen(
            nullptr, [](const QUrl&) { return true; }, address);
        EXPECT_EQ(screen.websiteRow() != nullptr, shown) << address.toStdString();
    }
}

TEST(PrivacyInfo, OpensTheSiteAndSaysSoWhenItCannot) {
    AppLanguage language;
    language.set("en");
    for (const bool launches : {true, false}) {
        PrivacyWindow w;
        QList<QUrl> opened;
        // The returned flag plays the browser's part: true means it started, false makes the page
        // show its message.
        auto* screen = new PrivacyInfoScreen(nullptr, [&](const QUrl& url) {
            opened << url;
            return launches;
        });
        w.navigator->push(screen);
        settle();
        QTest::mouseClick(screen->websiteRow(), Qt::LeftButton);
        // Comparing the whole list also shows that one click opens the address exactly once.
        EXPECT_EQ(opened, QList<QUrl>{QUrl("https://morvane.com")});
        EXPECT_EQ(w.snackBars->isShowing(), !launches);
        if (!launches) {
            EXPECT_EQ(w.snackBars->text(), "Could not open the link.");
            // Four seconds on the manual clock are enough for the message to disappear.
            w.clock.advance(4000);
            EXPECT_FALSE(w.snackBars->isShowing());
        }
        QTest::mouseClick(screen->findChild<QWidget*>("privacyBack"), Qt::LeftButton);
        settle();
        // Depth 1 means that only the empty first page is left, so the back arrow has popped the
        // privacy page.
        EXPECT_EQ(w.navigator->depth(), 1);
    }
}

} // namespace
} // namespace kelvory::test
