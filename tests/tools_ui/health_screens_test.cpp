/*
 * Drives the password health and vault statistics screens as real widgets and checks their labels,
 * cards, colours and pictures. A HealthScreens object holds the clock, the fake server, the vault
 * data, the provider container and the navigator; the notifiers it registers call back into its
 * fields, so a test steers them by changing those fields. For the health screen a test fills in
 * the items, opens the screen, clicks a check button, waits for the asynchronous result and then
 * reads widgets by object name. The statistics screen is fed by hand instead, with one vault
 * snapshot after another through setVault. Language and theme are set before a screen is built,
 * because the assertions compare translated texts and theme colours.
 */
#include "tools/ui/expandable_card.h"
#include "tools/ui/finding_list.h"
#include "tools/ui/health_score_ring.h"
#include "tools/ui/health_widgets.h"
#include "tools/ui/password_health_screen.h"
#include "tools/ui/vault_statistics_screen.h"

#include "session/plaintext_holders.h"
#include "session/server/http_clients.h"
#include "session/vault/vault_state.h"
#include "tools/dark_web_monitor.h"
#include "tools/password_health_notifier.h"
#include "tools/url_safety.h"
#include "tools/vault_statistics_notifier.h"

#include "tools_ui_fixture.h"

#include "platform/manual_clock.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/screenshots.h"

#include <QLabel>
#include <QPushButton>

namespace kelvory::test {
namespace {

using Json = nlohmann::json;

// Builds a decrypted login whose name comes from its id: id "1" gives "Login 1", the title that
// the row assertions expect. Without a user the subtitle of its row is empty, as in "Login
// 2||Weak,Reused".
VaultItem login(const QString& id, const QString& password, std::optional<QString> user = std::nullopt,
                QStringList uris = {}) {
    VaultItem item;
    item.id = id;
    item.name = QStringLiteral("Login ") + id;
    item.type = CipherType::login;
    item.login = ItemLogin{.username = std::move(user), .password = password, .uris = std::move(uris)};
    return item;
}

// The screens over notifiers of the real logic: the vault's items and the breach service are
// the test's, the server's checks go to a fake server on loopback.
struct HealthScreens {
    // Member order matters here. The container's initializer calls overrides(), which reads clock,
    // so clock has to be built first. Members are destroyed in reverse, so the navigator goes
    // before the container its screens were built with, and the container goes before the server,
    // the sets and the vault that the notifiers' callbacks reach through this.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeVaultServer server;
    QList<VaultItem> items;
    QSet<QString> breached;
    QSet<QString> unreachable;
    // Null until the first setVault(), which the statistics screen shows as a locked vault.
    std::shared_ptr<const VaultLoadedState> vault;
    // Counts the calls of the statistics notifier's reload callback. Nothing is really reloaded,
    // so a test has to play the reloading states itself.
    int reloads = 0;
    ProviderContainer container{overrides()};
    Navigator navigator;

    HealthScreens() { navigator.resize(720, 1400); }

    // A static coroutine that takes the fixture as a parameter, since parameters are copied into
    // the coroutine frame. The lambdas that call it are plain functions that forward their
    // captured this; a capturing lambda that was itself a coroutine would reach its captures
    // through the closure object, which would then have to outlive every suspension.
    static QCoro::Task<std::optional<QList<VaultItem>>> itemsOf(HealthScreens* w) {
        // A copy first: g++ 12 moves from the operand of co_return even when it is a member.
        std::optional<QList<VaultItem>> items = w->items;
        co_return items;
    }
    static QCoro::Task<std::optional<QString>> token() { co_return QStringLiteral("tok"); }
    // Stands in for the breach service. A password that was looked up gets an entry in found, true
    // or false; an unreachable one only raises unchecked and gets no entry, so it can't pass for a
    // password without breaches. With "weakpw" breached and "An0ther-Str0ng!" unreachable, the
    // list weakpw, Str0ng-Passw0rd!, An0ther-Str0ng! gives found {weakpw: true, Str0ng-Passw0rd!:
    // false} and unchecked 1.
    static QCoro::Task<BreachCheckOutcome> check(HealthScreens* w, QList<QString> passwords) {
        BreachCheckOutcome out;
        for (const QString& p : passwords) {
            // Tested before breached, so a password in both sets counts as unchecked.
            if (w->unreachable.contains(p)) {
                ++out.unchecked;
            } else {
                out.found.insert(p, w->breached.contains(p));
            }
        }
        co_return out;
    }
    // What the URL and dark-web notifiers need to reach a server: a vault that reports itself
    // loaded, the test's items, a fixed token and a client aimed at the fake server. The two
    // integers handed to makeClient are ignored. The lambdas capture this, so the result must not
    // be used after the fixture is gone.
    ServerCheckAccess access() {
        return {.serverVaultLoaded = [] { return true; },
                .decryptedItems = [this] { return itemsOf(this); },
                .accessToken = [] { return token(); },
                .makeClient =
                    [this](const QString& t, int, int) {
                        HttpClientOptions o;
                        o.baseUrl = server.baseUrl();
                        o.headers = authOptions(t);
                        return std::make_unique<HttpClient>(o);
                    }};
    }
    // Runs while the container is still being constructed, so it must not touch container or
    // navigator. The factories only capture this and get the container they read from as their
    // argument.
    std::vector<ProviderOverride> overrides() {
        std::vector<ProviderOverride> o = manualClockOverrides(clock);
        o.push_back(ProviderOverride::withFactory(passwordHealthProvider, [this](ProviderContainer& c) {
            return new PasswordHealthNotifier(
                *c.read(plaintextHoldersProvider), [this] { return itemsOf(this); },
                [this](QList<QString> p) { return check(this, p); }, clock);
        }));
        o.push_back(ProviderOverride::withFactory(urlSafetyProvider, [this](ProviderContainer& c) {
            return new UrlSafetyNotifier(*c.read(plaintextHoldersProvider), access());
        }));
        o.push_back(ProviderOverride::withFactory(darkWebMonitorProvider, [this](ProviderContainer& c) {
            return new DarkWebMonitorNotifier(*c.read(plaintextHoldersProvider), access());
        }));
        // The notifier gets the vault through a callback and not as a value, so what it reads is
        // the snapshot that setVault() stored last.
        o.push_back(ProviderOverride::withFactory(vaultStatisticsProvider, [this](ProviderContainer&) {
            return new VaultStatisticsNotifier([this] { return vault; }, [this] { ++reloads; }, clock);
        }));
        return o;
    }
    // Builds a screen on the fixture's container, pushes it and shows the navigator. Showing is
    // needed because QWidget::isVisible() is false as long as an ancestor is hidden. Callers use
    // the returned pointer for lookups and don't delete it.
    template <typename S> S* open() {
        auto* screen = new S(container);
        navigator.push(screen);
        navigator.show();
        settle();
        return screen;
    }
    // Opens the health screen and waits for the first report, since the items arrive through a
    // coroutine. The second settle() lets the screen take up the report before a test reads it.
    // Set items before calling this. The wait uses EXPECT because the fatal ASSERT macros can't be
    // used in a function that returns a value.
    PasswordHealthScreen* openHealth() {
        auto* s = open<PasswordHealthScreen>();
        EXPECT_TRUE(waitUntil([&] { return container.read(passwordHealthProvider)->report() != nullptr; }));
        settle();
        return s;
    }
    // Publishes a snapshot to the statistics screen. The vault is replaced before vaultChanged(),
    // because the notifier fetches it through its callback and would otherwise find the old one.
    // The state is taken by value, so a test can go on editing its own copy and pass it in again
    // for the next step.
    void setVault(VaultLoadedState state) {
        vault = std::make_shared<const VaultLoadedState>(std::move(state));
        container.read(vaultStatisticsProvider)->vaultChanged();
        settle();
    }
};

QString labelText(QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// Null when no card below root has that name; the wait after the breach check relies on this and
// tests the card before it reads the title.
ExpandableCard* cardOf(QWidget* root, const char* name) {
    return root->findChild<ExpandableCard*>(QString::fromLatin1(name));
}

// Flattens a card's findings to "title|subtitle|badges", one string per row and in row order, such
// as "Login 1|alice|Weak,Reused". A card without a list gives the same empty result as a card
// whose list has no rows. The card itself must not be null.
QStringList rowTexts(ExpandableCard* card) {
    QStringList out;
    if (auto* list = card->findChild<FindingList*>()) {
        for (int i = 0; i < list->rows().rowCount(); ++i) {
            const FindingRow& r = list->rows().row(i);
            QStringList badges;
            for (const auto& b : r.badges) {
                badges << b.first;
            }
            out << r.title + "|" + r.subtitle + "|" + badges.join(",");
        }
    }
    return out;
}

QString statusText(QWidget* root, const char* name) {
    auto* line = root->findChild<QWidget*>(QString::fromLatin1(name));
    if (!line || !line->isVisibleTo(root)) {
        return QStringLiteral("<none>");
    }
    return line->findChild<QLabel*>(QString::fromLatin1(name) + QStringLiteral("Text"))->text();
}

} // namespace

// No items are set, so there is nothing to deduct and the ring is full. The compromised and URL
// cards must still ask for their checks, as a count of 0 before a check says nothing about
// breaches or sites.
TEST(PasswordHealthScreen, AVaultWithoutLoginsShowsAFullGreenRingAndOffersTheCheck) {
    AppLanguage language;
    language.set("en");
    HealthScreens w;
    auto* screen = w.openHealth();
    auto* ring = screen->findChild<HealthScoreRing*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->progress(), 1.0);
    EXPECT_EQ(ring->color(), health_colors::green);
    EXPECT_EQ(labelText(screen, "healthBand"), "Excellent");
    EXPECT_EQ(labelText(screen, "healthAnalysedCount"), "0 logins analysed");
    for (const char* tile : {"weakTileCount", "reusedTileCount", "pwnedTileCount", "expiredTileCount"}) {
        EXPECT_EQ(labelText(screen, tile), "0") << tile;
    }
    // Cards with nothing to list start folded; the next test expects the weak card, which has
    // rows, to be open.
    for (const char* name : {"weakCategory", "reusedCategory", "pwnedCategory", "expiredCategory"}) {
        ASSERT_NE(cardOf(screen, name), nullptr);
        EXPECT_FALSE(cardOf(screen, name)->isExpanded()) << name;
    }
    EXPECT_EQ(cardOf(screen, "pwnedCategory")->title(), "Compromised (0)");
    EXPECT_EQ(cardOf(screen, "pwnedCategory")->subtitle(), "Tap the button above to check");
    EXPECT_NE(child<QPushButton>(screen, "checkBreachesButton"), nullptr);
    EXPECT_EQ(cardOf(screen, "urlSafetyCard")->title(), "URL Safety (0)");
    EXPECT_EQ(cardOf(screen, "urlSafetyCard")->subtitle(), "Tap the button above to check");
    EXPECT_FALSE(cardOf(screen, "urlSafetyCard")->isExpanded());
}

TEST(PasswordHealthScreen, TheBreachCheckFillsTheCompromisedCardAndSaysWhatItCouldNotCheck) {
    AppLanguage language;
    language.set("en");
    HealthScreens w;
    // Logins 1 and 2 share a weak password, which makes both weak and reused. Login 3 is looked up
    // and found in no breach, and login 4 can't be looked up on the first try.
    w.items = {login("1", "weakpw", "alice"), login("2", "weakpw"), login("3", "Str0ng-Passw0rd!"),
               login("4", "An0ther-Str0ng!")};
    w.breached = {"weakpw"};
    w.unreachable = {"An0ther-Str0ng!"};
    auto* screen = w.openHealth();
    // Weak and reused: both badges, in both cards.
    EXPECT_EQ(rowTexts(cardOf(screen, "weakCategory")),
              (QStringList{"Login 1|alice|Weak,Reused", "Login 2||Weak,Reused"}));
    EXPECT_EQ(rowTexts(cardOf(screen, "reusedCategory")), rowTexts(cardOf(screen, "weakCategory")));
    EXPECT_TRUE(cardOf(screen, "weakCategory")->isExpanded());

    click(child(screen, "checkBreachesButton"));
    // The check finishes asynchronously, so the card is looked up anew on each poll instead of
    // being kept in a pointer across the update.
    WAIT_FOR(cardOf(screen, "pwnedCategory") &&
             cardOf(screen, "pwnedCategory")->title() == "Compromised (2)");
    EXPECT_EQ(cardOf(screen, "pwnedCategory")->subtitle(), "Found in known data breaches (HaveIBeenPwned)");
    EXPECT_EQ(rowTexts(cardOf(screen, "pwnedCategory")),
              (QStringList{"Login 1|alice|Weak,Reused,Pwned", "Login 2||Weak,Reused,Pwned"}));
    EXPECT_EQ(statusText(screen, "breachUnchecked"), "1 password could not be checked");
    // Still offered, so the password left over can be looked up again.
    EXPECT_NE(child<QPushButton>(screen, "checkBreachesButton"), nullptr);

    // check() reads the set on each call, so emptying it is enough for the next click to reach the
    // password left over.
    w.unreachable.clear();
    click(child(screen, "checkBreachesButton"));
    // The button going away is the sign that no password is left unchecked. The ring is tested
    // too, because its progress is read right after.
    WAIT_FOR(screen->findChild<HealthScoreRing*>() != nullptr &&
             child<QPushButton>(screen, "checkBreachesButton") == nullptr);
    EXPECT_EQ(statusText(screen, "breachUnchecked"), "<none>");
    // 4 logins: 2 weak, 2 reused, 2 pwned: 100 - 15 - 12.5 - 17.5 = 55.
    EXPECT_EQ(screen->findChild<HealthScoreRing*>()->progress(), 0.55);
    EXPECT_EQ(labelText(screen, "healthBand"), "Fair");

    // A refresh brings the unchecked state back.
    click(child(screen, "passwordHealthRefresh"));
    WAIT_FOR(child<QPushButton>(screen, "checkBreachesButton") != nullptr);
    // The password is still in breached, so the 0 shows that the refresh dropped the earlier
    // results and not that the service now answers differently.
    EXPECT_EQ(cardOf(screen, "pwnedCategory")->title(), "Compromised (0)");
}

TEST(PasswordHealthScreen, ServerChecksListFindingsAndAFailedCheckIsNeverShownAsClean) {
    AppLanguage language;
    language.set("en");
    HealthScreens w;
    // Three addresses over two logins, and one email in mixed case; the dark-web reply further
    // down names it in lower case.
    w.items = {login("1", "pw", "Bob@Example.com", {"https://bad.example", "https://worse.example"}),
               login("2", "pw", "carol@example.com", {"https://fine.example"})};
    // The reply names two of the three addresses. The one it leaves out still counts as checked
    // but gets no row. A threatType selects the wording, here "Phishing site", and a result
    // without one falls back to "Dangerous site".
    w.server.route(
        "POST", "/api/url-safety/check",
        FakeReply::json(
            200,
            {{"success", true},
             {"data",
              {{"results",
                Json::array({
                    {{"url", "https://bad.example"}, {"isSafe", false}, {"threatType", "SOCIAL_ENGINEERING"}},
                    {{"url", "https://worse.example"}, {"isSafe", false}},
                })}}}}));
    auto* screen = w.openHealth();
    // Both cards start folded with their buttons inside.
    EXPECT_FALSE(cardOf(screen, "urlSafetyCard")->isExpanded());
    // Unfolds the cards by their headers, so that the buttons inside are on show before they are
    // clicked.
    QTest::mouseClick(child<QWidget>(screen, "urlSafetyCardHeader"), Qt::LeftButton);
    QTest::mouseClick(child<QWidget>(screen, "darkWebCardHeader"), Qt::LeftButton);
    click(child(screen, "checkUrlsButton"));
    // The title says 1 while two rows follow, as both flagged addresses belong to Login 1.
    WAIT_FOR(cardOf(screen, "urlSafetyCard")->title() == "URL Safety (1)");
    ExpandableCard* urls = cardOf(screen, "urlSafetyCard");
    EXPECT_TRUE(urls->isExpanded());
    EXPECT_EQ(urls->subtitle(), "3 URLs checked");
    EXPECT_EQ(rowTexts(urls), (QStringList{"Login 1|https://bad.example|Phishing site",
                                           "Login 1|https://worse.example|Dangerous site"}));

    // The dark-web service is down: the card says so and lists nothing as clean.
    w.server.route("POST", "/api/dark-web-monitoring/check", FakeReply::empty(502));
    click(child(screen, "checkEmailsButton"));
    WAIT_FOR(statusText(screen, "emailsUnchecked") != "<none>");
    EXPECT_EQ(statusText(screen, "emailsUnchecked"), "2 emails could not be checked");
    EXPECT_EQ(statusText(screen, "noCompromisedEmails"), "<none>");
    EXPECT_EQ(cardOf(screen, "darkWebCard")->subtitle(), "0 emails checked");

    // Routes the same path again, this time with a proper answer, so the next click retries both
    // emails. Only Bob's address is in the results; Carol's is absent from them and yet no longer
    // counted as unchecked.
    w.server.route(
        "POST", "/api/dark-web-monitoring/check",
        FakeReply::json(
            200,
            {{"success", true},
             {"data",
              {{"results",
                Json::array({{{"email", "bob@example.com"},
                              {"isCompromised", true},
                              {"breaches",
                               Json::array({{{"name", "Adobe"},
                                             {"title", "Adobe"},
                                             {"breachDate", "2013-10-04"},
                                             {"pwnCount", 152445165},
                                             {"isSensitive", true},
                                             {"dataClasses", {"Email addresses", "Passwords"}}}})}}})}}}}));
    click(child(screen, "checkEmailsButton"));
    WAIT_FOR(cardOf(screen, "darkWebCard")->title() == "Dark Web Monitoring (1)");
    EXPECT_EQ(statusText(screen, "emailsUnchecked"), "<none>");
    // Each compromised account is a card of its own inside the dark-web card, numbered from 0 and
    // folded at first.
    EXPECT_NE(cardOf(screen, "darkWebAccount0"), nullptr);
    EXPECT_FALSE(cardOf(screen, "darkWebAccount0")->isExpanded());
    EXPECT_EQ(cardOf(screen, "darkWebAccount0")->subtitle(), "bob@example.com");
}

TEST(VaultStatisticsScreen, ShowsSharesCoverageAndOnlyTheCardsTheVaultHasContentFor) {
    AppLanguage language;
    language.set("en");
    HealthScreens w;
    auto* screen = w.open<VaultStatisticsScreen>();
    // No vault has been set yet, so the page gives way to the message about unlocking.
    EXPECT_TRUE(child<QWidget>(screen, "statisticsEmptyView")->isVisible());
    EXPECT_EQ(labelText(screen, "statisticsEmptyMessage"), "Unlock the vault to view statistics.");

    VaultLoadedState s;
    // A summary with just an id, a type and a revision date, so that folders, tags and
    // organizations stay unset and their cards can be checked for absence.
    const auto entry = [&](const QString& id, CipherType type) {
        VaultItemSummary e;
        e.id = id;
        e.type = type;
        e.revisionDate = w.clock->now();
        return e;
    };
    // Three logins out of four items give the 75% below; the SSH key only adds to the total. Notes
    // keep their tile at "0 · 0%".
    s.entries = {entry("a", CipherType::login), entry("b", CipherType::login), entry("c", CipherType::login),
                 entry("k", CipherType::sshKey)};
    // Shown rounded: 0.426 becomes 43%. While it is below 1, the TOTP row carries a pending mark,
    // but the password row doesn't.
    s.decryptProgress = 0.426;
    w.setVault(s);
    ASSERT_NE(child<QWidget>(screen, "statisticsPage"), nullptr);
    EXPECT_TRUE(child<QWidget>(screen, "statisticsPage")->isVisible());
    EXPECT_EQ(labelText(child<QWidget>(screen, "loginsShare"), "shareFigure"), "3 · 75%");
    EXPECT_EQ(labelText(child<QWidget>(screen, "notesShare"), "shareFigure"), "0 · 0%");
    EXPECT_EQ(labelText(screen, "decryptionBannerText"),
              "Decryption in progress: 43%. Some metrics will update when it completes.");
    EXPECT_NE(child<QWidget>(child<QWidget>(screen, "withTotpRow"), "pendingMark"), nullptr);
    EXPECT_EQ(child<QWidget>(child<QWidget>(screen, "withPasswordRow"), "pendingMark"), nullptr);
    for (const char* absent : {"organizationsCard", "tagsCard"}) {
        EXPECT_EQ(child<QWidget>(screen, absent), nullptr) << absent;
    }
    // No folder at all, yet items without one: the card says both.
    EXPECT_EQ(labelText(screen, "noFoldersDefined"), "No folders defined.");
    EXPECT_EQ(statusText(screen, "withoutFolderLine"), "4 items without folder");

    // Done decrypting; folders that hold nothing, one item without folder.
    s.decryptProgress = 0.999;
    w.setVault(s);
    EXPECT_EQ(labelText(screen, "decryptionBannerText"),
              "Decryption in progress: 100%. Some metrics will update when it completes.");
    s.decryptProgress = 1;
    s.folders = {{"f1", "Work"}, {"f2", "Home"}};
    // Two items go to f1, one to f2 and one to "gone", an id that isn't among the folders. The
    // total counts the two defined folders, while three bars are drawn. Every item now has a
    // folder id, so the line about items without a folder is hidden.
    s.entries[0].folderId = "f1";
    s.entries[1].folderId = "f1";
    s.entries[2].folderId = "gone";
    s.entries[3].folderId = "f2";
    w.setVault(s);
    EXPECT_EQ(child<QWidget>(screen, "decryptionBanner"), nullptr);
    EXPECT_EQ(child<QWidget>(child<QWidget>(screen, "withTotpRow"), "pendingMark"), nullptr);
    EXPECT_EQ(labelText(screen, "foldersTotal"), "2 total");
    EXPECT_EQ(screen->findChildren<QWidget*>("folderBarRow").size(), 3);
    EXPECT_EQ(statusText(screen, "withoutFolderLine"), "<none>");

    // The refresh reloads the vault; the empty view stands while it does.
    click(child(screen, "statisticsRefresh"));
    EXPECT_EQ(w.reloads, 1);
    // The refresh only raised the counter, so the test publishes the reloading state and then its
    // end by itself.
    s.reloading = true;
    w.setVault(s);
    EXPECT_TRUE(child<QWidget>(screen, "statisticsEmptyView")->isVisible());
    s.reloading = false;
    w.setVault(s);
    EXPECT_TRUE(child<QWidget>(screen, "statisticsPage")->isVisible());
}

// The colour a widget draws its text in, read from its palette and not from pixels, so font
// smoothing has no part in it. The widget must not be null.
QRgb foreground(QWidget* w) {
    return w->palette().color(w->foregroundRole()).rgba();
}

// Keeps the alpha channel, which the tinted tiles need: their colour is a base colour with an
// alpha of 28 or 22.
QRgb background(QWidget* w) {
    return w->palette().color(w->backgroundRole()).rgba();
}

// The first label under root: a tile's or a line's glyph, a card header's icon.
QLabel* firstLabel(QWidget* root) {
    // front() relies on the order of the children, so the glyph has to be added before any other
    // label under root.
    const auto labels = root->findChildren<QLabel*>();
    return labels.isEmpty() ? nullptr : labels.front();
}

// Both screens built in one theme show the colours of the other after a switch: the parts in
// theme colours follow it, the fixed marks keep theirs.
TEST(HealthScreens, BuiltInOneThemeTheyShowTheOtherAfterASwitch) {
    AppLanguage language;
    language.set("en");
    // Ends in dark, as the screenshots leave it.
    for (const auto& [built, shown] :
         {std::pair{Brightness::dark, Brightness::light}, std::pair{Brightness::light, Brightness::dark}}) {
        SCOPED_TRACE(shown == Brightness::dark ? "to dark" : "to light");
        // The screens must be built under the first theme and the second applied afterwards.
        // Building them under the shown theme would pass even if nothing followed a switch.
        applyTheme(built);
        HealthScreens w;
        // One weak login that isn't reused gives both kinds of tile at once: the weak tile with a
        // count and the reused tile without.
        w.items = {login("1", "weakpw", "alice")};
        auto* health = w.openHealth();
        VaultLoadedState st;
        VaultItemSummary inFolder;
        inFolder.id = "a";
        inFolder.type = CipherType::login;
        inFolder.folderId = "f1";
        // One item in a folder and one outside it, so that the statistics page has both a folder
        // bar and a no-folder line to compare.
        VaultItemSummary loose = inFolder;
        loose.id = "b";
        loose.folderId = std::nullopt;
        st.entries = {inFolder, loose};
        st.folders = {{"f1", "Work"}};
        st.decryptProgress = 1;
        w.setVault(st);
        auto* stats = new VaultStatisticsScreen(w.container);
        // The statistics screen now lies over the health screen, so the switch also has to reach a
        // screen that is covered.
        w.navigator.push(stats);
        settle();
        applyTheme(shown);
        settle();

        // The expected colours come from the theme switched to, not from the one the screens were
        // built in.
        const ColorScheme& s = appColorScheme(shown);
        QWidget* reusedTile = child<QWidget>(health, "reusedTile");
        ASSERT_NE(reusedTile, nullptr);
        ExpandableCard* reused = cardOf(health, "reusedCategory");
        ASSERT_NE(reused, nullptr);
        // The labels are taken by position: 0 is the icon and 1 the title. The size check below
        // keeps both indexes in range.
        const auto header = child<QWidget>(reused, "reusedCategoryHeader")->findChildren<QLabel*>();
        ASSERT_GE(header.size(), 2);
        QWidget* activeTile = child<QWidget>(stats, "activeTile");
        ASSERT_NE(activeTile, nullptr);
        // The colours are read while the table is built, so it has to come after the switch has
        // settled. Most rows expect a colour of the new scheme; the weak tile's orange and the
        // band, which takes the ring's colour, are the fixed marks.
        const struct {
            const char* what;
            QRgb shown;
            QRgb expected;
        } cases[] = {
            {"empty count tile", background(reusedTile), s.surfaceContainerLow.rgba()},
            {"its glyph", foreground(firstLabel(reusedTile)), s.onSurfaceVariant.rgba()},
            {"its count", foreground(child<QWidget>(health, "reusedTileCount")), s.onSurface.rgba()},
            {"empty card's icon", foreground(header[0]), s.onSurfaceVariant.rgba()},
            {"empty card's title", foreground(header[1]), s.onSurface.rgba()},
            {"tile with a count", background(child<QWidget>(health, "weakTile")),
             withAlpha(health_colors::orange, 28).rgba()},
            {"band", foreground(child<QWidget>(health, "healthBand")),
             health->findChild<HealthScoreRing*>()->color().rgba()},
            {"primary stat tile", background(activeTile), withAlpha(s.primary, 22).rgba()},
            {"its glyph", foreground(firstLabel(activeTile)), s.primary.rgba()},
            {"its figure", foreground(child<QWidget>(activeTile, "statValue")), s.primary.rgba()},
            {"coverage glyph", foreground(firstLabel(child<QWidget>(stats, "withPasswordRow"))),
             s.onSurfaceVariant.rgba()},
            {"no-folder line", foreground(firstLabel(child<QWidget>(stats, "withoutFolderLine"))),
             s.onSurfaceVariant.rgba()},
        };
        for (const auto& c : cases) {
            // Compared as #aarrggbb strings, so a failure prints colours that can be read and a
            // wrong alpha is noticed.
            EXPECT_EQ(QColor::fromRgba(c.shown).name(QColor::HexArgb).toStdString(),
                      QColor::fromRgba(c.expected).name(QColor::HexArgb).toStdString())
                << c.what;
        }
        // Restyled, the figures keep their own fonts.
        EXPECT_EQ(child<QWidget>(activeTile, "statValue")->font().pixelSize(), 22);
        EXPECT_EQ(child<QWidget>(health, "reusedTileCount")->font().pixelSize(), 20);
        // The folder's bar is painted: the fullest one is all primary in its middle.
        QWidget* bar = child<QWidget>(child<QWidget>(stats, "folderBarRow"), "shareBar");
        ASSERT_NE(bar, nullptr);
        const QImage drawn = bar->grab().toImage();
        // name() without a format leaves out the alpha, so only red, green and blue of the grabbed
        // pixel are compared.
        EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, drawn.height() / 2)).name().toStdString(),
                  s.primary.name().toStdString());
    }
}

TEST(HealthScreenshots, BothScreensInBothThemesAndTwoLanguages) {
    // A flash time of 0 stops text cursors from blinking, so a picture can't depend on the moment
    // it is taken.
    QApplication::setCursorFlashTime(0);
    AppLanguage language;
    // Dark comes last and stays applied after the test, since the theme belongs to the application
    // and not to the fixture.
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            applyTheme(b);
            language.set(code);
            const QString suffix = QStringLiteral("_%1_%2").arg(b == Brightness::dark ? "dark" : "light",
                                                                QString::fromLatin1(code));
            // A new fixture for each theme and language, so that no results or open cards carry
            // over from the picture before.
            HealthScreens w;
            w.items = {login("1", "weakpw", "alice@example.com", {"https://bad.example"}),
                       login("2", "weakpw", "bob@example.com"), login("3", "Str0ng-Passw0rd!", "carol"),
                       login("4", "Tr0ub4dor&3xyz")};
            // One breached and one unreachable password put findings and the unchecked line into
            // the same picture.
            w.breached = {"weakpw"};
            w.unreachable = {"Tr0ub4dor&3xyz"};
            w.server.route(
                "POST", "/api/url-safety/check",
                FakeReply::json(200, {{"success", true},
                                      {"data",
                                       {{"results", Json::array({{{"url", "https://bad.example"},
                                                                  {"isSafe", false},
                                                                  {"threatType", "MALWARE"}}})}}}}));
            auto* health = w.openHealth();
            QTest::mouseClick(child<QWidget>(health, "urlSafetyCardHeader"), Qt::LeftButton);
            click(child(health, "checkBreachesButton"));
            WAIT_FOR(child<QWidget>(health, "breachUnchecked") != nullptr);
            click(child(health, "checkUrlsButton"));
            // Only the count is matched, because the rest of the title is translated.
            WAIT_FOR(cardOf(health, "urlSafetyCard")->title().endsWith("(1)"));
            settle();
            saveScreenshot(w.navigator, QStringLiteral("tools_password_health") + suffix);

            VaultLoadedState s;
            // Derives varied but repeatable items from the index. Of the 40, 8 are notes, 4 are
            // cards and 28 are logins; 0 and 35 divide by both 5 and 7 and are notes, as that test
            // comes first. Ten items have no folder and f0, f1 and f2 get ten each. Five belong to
            // an organization.
            for (int i = 0; i < 40; ++i) {
                VaultItemSummary e;
                e.id = QString::number(i);
                e.type = i % 5 == 0   ? CipherType::secureNote
                         : i % 7 == 0 ? CipherType::card
                                      : CipherType::login;
                e.favorite = i % 6 == 0;
                e.hasPassword = i % 3 != 0;
                e.hasUsername = true;
                e.folderId =
                    i % 4 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("f%1").arg(i % 3));
                e.tags = {i % 2 ? QStringLiteral("work") : QStringLiteral("personal")};
                e.organizationId = i % 9 == 0 ? std::optional<QString>("org") : std::nullopt;
                // Each item is three days older than the one before, back to 117 days for the
                // last. That is about 10^13 microseconds, too much for 32 bits, so the product is
                // computed in 64.
                e.revisionDate = w.clock->now().addMicros(-std::int64_t(i) * 3 * 24 * 3600 * 1000000LL);
                s.entries.push_back(e);
            }
            s.folders = {{"f0", "Work"}, {"f1", "Banking and finance with a long name"}, {"f2", "Social"}};
            // Half decrypted, so the picture includes the decryption banner.
            s.decryptProgress = 0.5;
            w.setVault(s);
            w.navigator.push(new VaultStatisticsScreen(w.container));
            settle();
            saveScreenshot(w.navigator, QStringLiteral("tools_vault_statistics") + suffix);
        }
    }
}

} // namespace kelvory::test
