// The e-mail alias settings section and the generator dialog on the offscreen platform, over
// the real secure storage and a loopback stand-in of the alias services.
#include "tests/account_ui/account_screen_fixture.h"

#include "account/ui/alias_generator_sheet.h"
#include "account/ui/alias_settings_section.h"

#include "kit/widgets/labels.h"
#include "kit/widgets/secret_widgets.h"

#include "account/email_aliases.h"

#include "tests/kit/keyboard_walks.h"
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kelvory;
using namespace kelvory::test;

namespace {

class AliasScreens : public AccountScreenTest {
protected:
    // Both providers talk to this one server, so only the request path tells them apart. The base
    // TearDown drops the services while this member still exists.
    FakeVaultServer service;

    // The base set-up runs first because it creates the container in w. The address object is
    // shared, so changing its fields here redirects services that read it later. Waiting for
    // ready() ends the initial load before a test saves anything.
    void SetUp() override {
        AccountScreenTest::SetUp();
        const auto urls = w->c().read(aliasServiceUrlsProvider);
        urls->addyBaseUrl = service.baseUrl();
        urls->simpleLoginBaseUrl = service.baseUrl();
        await(settings()->ready());
    }
    std::shared_ptr<AliasSettingsNotifier> settings() { return w->c().read(aliasSettingsProvider); }
    // Saves past the UI and returns only when the save has ended, so a widget built next finds the
    // settings in place.
    void configure(EmailAliasProvider provider, const QString& key) {
        await(settings()->save(provider, key));
    }

    // The stretch below the section takes the spare height, so the section stays at the top of the
    // page instead of being spread over it.
    AliasSettingsSection* showSection() {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        auto* section = new AliasSettingsSection(w->c(), page);
        layout->addWidget(section);
        layout->addStretch(1);
        navigator->push(page);
        settle();
        return section;
    }
    // The generator over the window, once its first generation has ended.
    AliasGeneratorSheet* openSheet() {
        auto* sheet = new AliasGeneratorSheet(w->c());
        // The callback keeps only the exit code; tests read the alias from the sheet's label.
        navigator->openDialog(sheet, [this](int code) { results.push_back(code); });
        settle();
        // isVisible() is also false while the dialog itself is not shown, so the settle() before
        // it matters: without it this wait could end before the generation has begun.
        eventually([&] { return !sheet->findChild<QWidget*>("aliasProgress")->isVisible(); }, 5000);
        return sheet;
    }
    // Returns an empty string while the notice is hidden, even if its label still holds text, so
    // tests can wait for a non-empty result.
    QString notice(QWidget* sheet) {
        auto* n = sheet->findChild<QWidget*>("aliasNotice");
        return n->isVisible() ? sheet->findChild<QLabel*>("aliasNoticeText")->text() : QString();
    }
    std::vector<int> results;
};

} // namespace

TEST_F(AliasScreens, TheSectionSavesTheTrimmedKeyAndRemovesTheSettings) {
    AliasSettingsSection* section = showSection();
    EXPECT_EQ(find<QLabel>(section, "aliasSettingsSubtitle")->text(), "Not configured");
    EXPECT_FALSE(section->isExpanded());
    // The click goes to the section, not the tile. geometry() is relative to the tile's parent, so
    // its centre is the right point as long as the tile is a direct child of the section.
    QTest::mouseClick(section, Qt::LeftButton, {},
                      find<QWidget>(section, "aliasSettingsTile")->geometry().center());
    ASSERT_TRUE(section->isExpanded());
    screenshots(window.get(), "alias_settings_section");
    // Means something only after the section is expanded, since a child of a collapsed part is
    // never visible. Nothing is stored yet, so there is nothing to remove.
    EXPECT_FALSE(find<QPushButton>(section, "removeAliasSettingsButton")->isVisible());

    QTest::mouseClick(find<QPushButton>(section, "addySegment"), Qt::LeftButton);
    EXPECT_EQ(section->selectedProvider(), EmailAliasProvider::addy);
    auto* key = find<PasswordField>(section, "aliasApiKeyField");
    EXPECT_FALSE(key->isRevealed());
    // Two blanks on each side: 15 characters are typed and the 11 of "addy-secret" must reach the
    // store.
    QTest::keyClicks(key, "  addy-secret  ");
    QTest::mouseClick(find<QPushButton>(section, "saveAliasSettingsButton"), Qt::LeftButton);
    // The click only starts the save, so the store and the labels are read after the notifier
    // reports the new value.
    eventually([&] { return settings()->value()->isConfigured(); }, 3000);
    EXPECT_EQ(w->store().values.value("email_alias_provider"), "addy");
    EXPECT_EQ(w->store().values.value("email_alias_api_key"), "addy-secret");
    EXPECT_EQ(find<QLabel>(section, "aliasSettingsSubtitle")->text(), "addy.io (AnonAddy)");
    EXPECT_EQ(find<QPushButton>(section, "saveAliasSettingsButton")->text(), "Configuration saved");
    screenshots(window.get(), "alias_settings_saved");

    // A key of blanks only deletes the stored one.
    key->selectAll();
    // The old text is selected first so that the blanks replace it. Appended to the old key, they
    // would be trimmed away and the same key saved again.
    QTest::keyClicks(key, "   ");
    QTest::mouseClick(find<QPushButton>(section, "saveAliasSettingsButton"), Qt::LeftButton);
    eventually([&] { return !settings()->value()->isConfigured(); }, 3000);
    EXPECT_FALSE(w->store().values.contains("email_alias_api_key"));
    EXPECT_EQ(find<QLabel>(section, "aliasSettingsSubtitle")->text(), "Not configured");

    // Saved behind the back of the open section, which has to follow the notifier and offer the
    // remove button.
    configure(EmailAliasProvider::simplelogin, "k");
    settle();
    ASSERT_TRUE(find<QPushButton>(section, "removeAliasSettingsButton")->isVisible());
    QTest::mouseClick(find<QPushButton>(section, "removeAliasSettingsButton"), Qt::LeftButton);
    // Waits for the provider to go, not just for isConfigured() to turn false, because removal
    // clears the provider along with the key.
    eventually([&] { return !settings()->value()->provider; }, 3000);
    EXPECT_EQ(w->store().values.value("email_alias_provider"), "");
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_EQ(find<QLabel>(section, "aliasSettingsSubtitle")->text(), "Not configured");
}

TEST_F(AliasScreens, TheSectionStartsFromTheStoredSettings) {
    // Stored before the section is built, so the field and the segment are filled from the
    // settings and not by clicks.
    configure(EmailAliasProvider::addy, "stored-key");
    AliasSettingsSection* section = showSection();
    EXPECT_EQ(section->selectedProvider(), EmailAliasProvider::addy);
    EXPECT_EQ(find<PasswordField>(section, "aliasApiKeyField")->text(), "stored-key");
    EXPECT_TRUE(find<QPushButton>(section, "addySegment")->isChecked());
}

TEST_F(AliasScreens, TheGeneratorShowsTheNewAliasAndHandsItBack) {
    int served = 0;
    service.route("POST", "/api/alias/random/new", [&served](const RecordedRequest&) {
        ++served;
        // Opening the sheet already makes request 1, which gives alias1. The first click on the
        // new-alias button gives alias2, and the second is request 3, which gets the 401.
        if (served == 3) {
            return FakeReply::json(401, {{"error", "Wrong api key"}});
        }
        return FakeReply::json(201,
                               {{"email", QStringLiteral("alias%1@sl.example").arg(served).toStdString()}});
    });
    configure(EmailAliasProvider::simplelogin, "sl-key");
    AliasGeneratorSheet* sheet = openSheet();
    EXPECT_EQ(find<QLabel>(sheet, "generatedAlias")->text(), "alias1@sl.example");
    EXPECT_EQ(find<InfoChip>(sheet, "aliasProviderChip")->label(), "SimpleLogin");
    screenshots(sheet, "alias_generator");

    QTest::mouseClick(find<QToolButton>(sheet, "copyAliasButton"), Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), "alias1@sl.example");

    QTest::mouseClick(find<QPushButton>(sheet, "newAliasButton"), Qt::LeftButton);
    // The old alias can stay on screen while the request runs, so the wait is for the new text
    // itself.
    eventually([&] { return find<QLabel>(sheet, "generatedAlias")->text() == "alias2@sl.example"; }, 5000);

    // A failed new generation shows the provider error and keeps the last alias for use.
    QTest::mouseClick(find<QPushButton>(sheet, "newAliasButton"), Qt::LeftButton);
    eventually([&] { return !notice(sheet).isEmpty(); }, 5000);
    // The text is the app's own wording; the server's "Wrong api key" is not shown here.
    EXPECT_EQ(notice(sheet), "Error contacting the provider. Check your API key.");
    screenshots(sheet, "alias_generator_error");
    EXPECT_TRUE(find<QPushButton>(sheet, "newAliasButton")->isVisible());
    ASSERT_TRUE(find<QPushButton>(sheet, "useAliasButton")->isVisible());
    QTest::mouseClick(find<QPushButton>(sheet, "useAliasButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(results, std::vector<int>{QDialog::Accepted});
}

TEST_F(AliasScreens, WithoutSettingsTheGeneratorAsksForThemAndSendsNothing) {
    AliasGeneratorSheet* sheet = openSheet();
    EXPECT_EQ(notice(sheet), "Configure a provider in Settings → Email Alias before generating.");
    EXPECT_FALSE(find<QPushButton>(sheet, "newAliasButton")->isVisible());
    EXPECT_FALSE(find<QPushButton>(sheet, "useAliasButton")->isVisible());
    // Uses findChild directly because the find helper reports a missing widget as a failure, and
    // here the chip must not exist at all. The two buttons above exist but are hidden.
    EXPECT_EQ(sheet->findChild<InfoChip*>("aliasProviderChip"), nullptr);
    screenshots(sheet, "alias_generator_not_configured");
    EXPECT_TRUE(service.requests().empty());
    QTest::mouseClick(find<QPushButton>(sheet, "closeAliasButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(results, std::vector<int>{QDialog::Rejected});
}

TEST_F(AliasScreens, ClosingTheGeneratorWhileItWaitsLeavesNothingBehind) {
    service.route("POST", "/api/v1/aliases", [](const RecordedRequest&) {
        FakeReply r = FakeReply::json(201, {{"data", {{"email", "late@addy.example"}}}});
        // The delay leaves time to close the sheet before the answer. The 500 ms wait after
        // closing is longer than these 300 ms, so the answer arrives within the test.
        r.delayMs = 300;
        return r;
    });
    configure(EmailAliasProvider::addy, "addy-key");
    // Built by hand because openSheet() would wait for the generation to end, and this test has to
    // close the sheet before that.
    auto* sheet = new AliasGeneratorSheet(w->c());
    // Becomes null when the sheet is destroyed, which shows that closing deletes it and does not
    // merely hide it.
    QPointer<AliasGeneratorSheet> guard(sheet);
    navigator->openDialog(sheet, [this](int code) { results.push_back(code); });
    settle();
    // Closing before the request has reached the server would test a sheet that waits for nothing.
    eventually([&] { return !service.requests().empty(); }, 3000);
    navigator->closeDialogs();
    settle();
    eventually([&] { return guard.isNull(); }, 3000);
    QTest::qWait(500); // the late answer arrives with nobody to show it
    EXPECT_EQ(results, std::vector<int>{QDialog::Rejected});
}

TEST_F(AliasScreens, TheTilesImagesAreLeftOutOfWhatAScreenReaderReads) {
    AliasSettingsSection* section = showSection();
    auto* tile = find<QWidget>(section, "aliasSettingsTile");
    int images = 0;
    for (QLabel* label : tile->findChildren<QLabel*>()) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(iface, nullptr);
        // Labels with plain text have another role and are skipped; only those exposed as pictures
        // are judged.
        if (iface->role() != QAccessible::Graphic) {
            continue;
        }
        ++images;
        // A picture passes if it is hidden from assistive tools or carries a description to read
        // out.
        EXPECT_TRUE(iface->state().invisible || !iface->text(QAccessible::Description).isEmpty())
            << label->objectName().toStdString();
    }
    // The exact count keeps the loop from passing without having checked a picture.
    EXPECT_EQ(images, 2);
    EXPECT_EQ(strayStops(section), QString());
}
