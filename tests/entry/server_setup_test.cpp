/*
 * Drives the server address form through its own buttons and fields, and checks what it shows,
 * what it stores and which address becomes active. A test prepares the store and the announced LAN
 * servers, calls open(), types, presses a button and then waits for the screen's busy flag to
 * fall, because testing, saving and scanning end after the click has returned. The fake server
 * plays a reachable address and a closed loopback port an unreachable one. Testing and saving are
 * kept apart throughout: only a tested address that is also saved may become the active one.
 */
#include "shell/entry/lan_discovery_panel.h"
#include "shell/entry/server_setup_screen.h"

#include "entry_fixture.h"
#include "fake_mdns.h"
#include "kit/pages.h"

#include "session/server/server_config.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// The order of the members matters: the world takes the browsers when it is constructed, and the
// window is built on the world, so it is declared later and destroyed earlier. screen is a plain
// pointer to the page shown in w and must not be used once w has been replaced.
struct ServerSetup : ::testing::Test {
    AppLanguage language;
    std::shared_ptr<AnnouncingBrowsers> browsers = std::make_shared<AnnouncingBrowsers>();
    SessionWorld world{{ProviderOverride::withValue(mdnsBrowserFactoryProvider,
                                                    std::static_pointer_cast<MdnsBrowserFactory>(browsers))}};
    FakeVaultServer server;
    std::unique_ptr<EntryWindow> w;
    ServerSetupScreen* screen = nullptr;

    // The screen is not opened here, so a test can still fill the store or the list of services.
    // English is fixed because the tests compare whole texts.
    void SetUp() override {
        language.set("en");
        server.route("GET", "/api/health/ping", FakeReply::json(200, {{"ok", true}}));
    }
    // The stored configuration is awaited before the screen is built, so the form starts from
    // loaded values. Whatever a test puts into the store for the form has to be there before this
    // call. The ASSERT ends only this helper and not the test that called it.
    void open() {
        await(world.c().read(ServerConfigProvider)->ready());
        w = std::make_unique<EntryWindow>(world.c(), *world.clock);
        screen = w->show<ServerSetupScreen>(ServerSetupRoute{});
        ASSERT_NE(screen, nullptr);
    }
    // The port is picked once per test. Asking again could give another number, and a typed
    // address would no longer equal the one compared later.
    const QString m_closedUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort());
    QString closedUrl() const { return m_closedUrl; }
    // Reads the provider afresh at each call, so a check after a save or a test sees the current
    // values.
    std::optional<ServerConfig> config() { return world.c().read(ServerConfigProvider)->value(); }
};

// Two of the three fields are wrong, and the valid one must stay without a message. Both buttons
// go through the same checks and both have to refuse.
TEST_F(ServerSetup, InvalidFieldsShowTheirMessagesAndNeitherTestNorSaveStarts) {
    open();
    typeInto(screen->internalField()->edit(), "localhost:8080");
    typeInto(screen->externalField()->edit(), "https://vault.example.com");
    // One digit short of the 64 that a SHA-256 fingerprint has in hex.
    typeInto(screen->pinField()->edit(), QString(63, QLatin1Char('a')));
    QTest::mouseClick(screen->testButton(), Qt::LeftButton);
    EXPECT_EQ(screen->internalField()->error(), "Invalid URL");
    EXPECT_EQ(screen->externalField()->error(), "");
    EXPECT_EQ(screen->pinField()->error(), "Enter a valid SHA-256 fingerprint (64 hex chars) or leave empty");
    // Read straight after the click, with no waiting: a test that had started would still be under
    // way.
    EXPECT_FALSE(screen->isTesting());
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(screen->isSaving());
    // A write that had begun in spite of the messages gets the chance to land before its absence
    // is checked.
    settle();
    EXPECT_FALSE(world.store->values.contains("server_internal_url"));
    EXPECT_EQ(screen->connectivityPanel(), nullptr);

    // Corrected, the messages go at the next check.
    typeInto(screen->internalField()->edit(), "http://localhost:8080");
    screen->pinField()->edit()->clear();
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(screen->internalField()->error(), "");
    EXPECT_EQ(screen->pinField()->error(), "");
    // The messages are gone when the click returns, but the address is in the store only when the
    // save has ended.
    spinUntil([&] { return !screen->isSaving(); });
    EXPECT_EQ(world.store->values.value("server_internal_url"), "http://localhost:8080");
}

// Tab walks the form from the address down and Shift+Tab back, on the first run's page and on
// a page pushed over another.
TEST_F(ServerSetup, TabMovesThroughTheFormFromTheAddressOn) {
    open();
    // The second round puts an empty page on top and then the same route again, so screen points
    // to a new object from there on. The order expected is the same in both.
    for (const bool pushed : {false, true}) {
        SCOPED_TRACE(pushed ? "pushed" : "first page");
        if (pushed) {
            w->navigator->push(new QWidget);
            screen = qobject_cast<ServerSetupScreen*>(w->navigator->push(ServerSetupRoute{}));
            ASSERT_NE(screen, nullptr);
            settle();
        }
        // An empty string means the chain matches. The scan button comes between the two addresses
        // because it belongs to the internal one, which it fills.
        EXPECT_EQ(tabChainMismatch({screen->internalField()->edit(), screen->lanPanel()->scanButton(),
                                    screen->externalField()->edit(), screen->pinField()->edit(),
                                    screen->testButton(), screen->saveButton()}),
                  QString());
    }
}

TEST_F(ServerSetup, ATestOfTypedAddressesShowsTheirReachabilityButSwitchesNothing) {
    open();
    // The blanks must not reach the request or the result: the recommendation below names the
    // address without them.
    typeInto(screen->internalField()->edit(), "  " + server.baseUrl() + "  ");
    // Nothing listens on this port, so the external address fails and its row reads N/A.
    typeInto(screen->externalField()->edit(), closedUrl());
    QTest::mouseClick(screen->testButton(), Qt::LeftButton);
    // The busy state is checked before the event loop runs again; the answer cannot have arrived
    // yet.
    EXPECT_TRUE(screen->isTesting());
    EXPECT_FALSE(screen->testButton()->isEnabled());
    EXPECT_EQ(screen->testButton()->busyText(), "Testing…");
    EXPECT_TRUE(screen->saveButton()->isEnabled()) << "testing and saving are independent";
    spinUntil([&] { return !screen->isTesting(); });

    ConnectivityPanel* panel = screen->connectivityPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->rowTexts().size(), 2);
    // The latency is measured for real, so only the form of the row can be compared and not the
    // number.
    EXPECT_TRUE(QRegularExpression("^Internal: \\d+ms$").match(panel->rowTexts()[0]).hasMatch())
        << panel->rowTexts()[0].toStdString();
    EXPECT_EQ(panel->rowTexts()[1], "External: N/A");
    EXPECT_EQ(panel->recommendation(), "Recommended URL: " + server.baseUrl());
    EXPECT_TRUE(panel->findChildren<QLabel*>("notEncryptedWarning").isEmpty())
        << "loopback stays on this machine";
    EXPECT_EQ(screen->testButton()->label(), "Check connectivity");
    // Probed without any credential, and the live client's address is untouched.
    ASSERT_FALSE(server.requestsTo("/api/health/ping").empty());
    EXPECT_FALSE(server.requestsTo("/api/health/ping")[0].header("Authorization").has_value());
    // Passes with no configuration at all as well as with one that has no active address. The
    // tested addresses were typed and not saved, so neither may be taken over.
    EXPECT_FALSE(config() && config()->activeUrl);
}

// Plain http to another machine is readable on the way: the result says so for each such
// address that answered, beside its latency.
TEST_F(ServerSetup, AnAddressThatAnswersOverPlainHttpFromAnotherMachineIsMarkedNotEncrypted) {
    const QString internalWarning =
        QStringLiteral("Internal: not encrypted (http://), anyone on the network can read the traffic");
    const QString externalWarning =
        QStringLiteral("External: not encrypted (http://), anyone on the network can read the traffic");
    const struct {
        const char* internalUrl;
        const char* externalUrl;
        bool internalReachable;
        bool externalReachable;
        QStringList warnings;
    } cases[] = {
        {"http://192.168.1.10:8080", "https://vault.example.com", true, true, {internalWarning}},
        {"http://192.168.1.10:8080",
         "http://vault.example.com",
         true,
         true,
         {internalWarning, externalWarning}},
        {"http://10.0.0.5:8080", "http://vault.example.com", false, true, {externalWarning}},
        {"http://localhost:8080", "http://[::1]:8080", true, true, {}},
        {"http://127.0.0.2:8080", "https://vault.example.com", true, true, {}},
        {"HTTP://192.168.1.10", "", true, false, {internalWarning}},
    };
    // Parent of the panels, which are themselves on the stack. It is declared first and so
    // destroyed last; each panel has by then left its list of children and is not deleted twice.
    QWidget host;
    for (const auto& c : cases) {
        // A latency is given only for an address that answered. The result is made by hand, so no
        // network is needed for addresses on other machines.
        const ConnectivityResult result{
            .internalLatencyMs = c.internalReachable ? std::optional<int>(12) : std::nullopt,
            .externalLatencyMs = c.externalReachable ? std::optional<int>(40) : std::nullopt,
            .internalReachable = c.internalReachable,
            .externalReachable = c.externalReachable};
        ConnectivityPanel panel(result, c.internalUrl, c.externalUrl, &host);
        QStringList shown;
        for (QLabel* warning : panel.findChildren<QLabel*>("notEncryptedWarning")) {
            shown << warning->text();
        }
        // Compared as a list: a surplus warning fails as well as a missing one, and the internal
        // one has to come first.
        EXPECT_EQ(shown, c.warnings) << c.internalUrl << " " << c.externalUrl;
    }
    language.set("de");
    ConnectivityPanel german({.internalLatencyMs = 7,
                              .externalLatencyMs = std::nullopt,
                              .internalReachable = true,
                              .externalReachable = false},
                             "http://192.168.1.10:8080", "", &host);
    const auto warnings = german.findChildren<QLabel*>("notEncryptedWarning");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.first()->text(),
              "Intern: nicht verschlüsselt (http://), jeder im Netzwerk kann den Datenverkehr mitlesen");
}

TEST_F(ServerSetup, SavingStoresTrimmedAddressesDropsTheOldPinAndATestOfTheSavedOnesPicksTheActiveUrl) {
    // Stored before open(), because the form takes its pin from the configuration loaded there.
    world.store->values.insert("server_pinned_cert_sha256", QString(64, QLatin1Char('b')));
    open();
    EXPECT_EQ(screen->pinField()->edit()->text(), QString(64, QLatin1Char('b')))
        << "the form starts from the settings";
    typeInto(screen->internalField()->edit(), " " + closedUrl());
    typeInto(screen->externalField()->edit(), server.baseUrl() + " ");
    // Blanks alone count as no pin. The save then removes the key from the store instead of
    // writing an empty value.
    screen->pinField()->edit()->setText("   ");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    spinUntil([&] { return !screen->isSaving(); });
    ASSERT_TRUE(config());
    EXPECT_EQ(config()->internalUrl, closedUrl());
    EXPECT_EQ(config()->externalUrl, server.baseUrl());
    EXPECT_EQ(config()->pinnedCertSha256, std::nullopt);
    EXPECT_FALSE(world.store->values.contains("server_pinned_cert_sha256"));
    // Saving by itself picks no address; that takes the test that follows.
    EXPECT_EQ(config()->activeUrl, std::nullopt);

    // Only the external address answers: it is recommended and, being saved, made active.
    QTest::mouseClick(screen->testButton(), Qt::LeftButton);
    spinUntil([&] { return !screen->isTesting(); });
    ASSERT_NE(screen->connectivityPanel(), nullptr);
    EXPECT_EQ(screen->connectivityPanel()->rowTexts()[0], "Internal: N/A");
    EXPECT_EQ(screen->connectivityPanel()->recommendation(), "Recommended URL: " + server.baseUrl());
    EXPECT_EQ(config()->activeUrl, server.baseUrl());
}

// The external address is left empty and its row still reads N/A, the same as for one that refuses
// the connection. The outcome stands in the panel, and no snack bar comes up.
TEST_F(ServerSetup, NoServerReachableIsAWarningNotAnError) {
    open();
    typeInto(screen->internalField()->edit(), closedUrl());
    QTest::mouseClick(screen->testButton(), Qt::LeftButton);
    spinUntil([&] { return !screen->isTesting(); });
    ASSERT_NE(screen->connectivityPanel(), nullptr);
    EXPECT_EQ(screen->connectivityPanel()->rowTexts(), QStringList({"Internal: N/A", "External: N/A"}));
    EXPECT_EQ(screen->connectivityPanel()->recommendation(), "No server reachable");
    EXPECT_TRUE(snackText(*w).isEmpty());
}

TEST_F(ServerSetup, StoredSettingsAreTestedAsSoonAsTheScreenOpens) {
    world.store->values.insert("server_internal_url", server.baseUrl());
    open();
    EXPECT_EQ(screen->internalField()->edit()->text(), server.baseUrl());
    // No button was pressed: the panel can only come from the test the screen started itself. The
    // address comes from the store, so that test may also make it active.
    spinUntil([&] { return screen->connectivityPanel() != nullptr; });
    EXPECT_EQ(config()->activeUrl, server.baseUrl());
}

TEST_F(ServerSetup, AServerFoundOnTheLanFillsOnlyTheInternalAddress) {
    // The first service describes itself with text entries, the second has none. That decides the
    // tags and the scheme further down.
    browsers->services = {
        mdnsService("Home vault", "vault.local.", 8443,
                    {{"https", QString("true")}, {"mode", QString("server")}, {"version", QString("2.1")}}),
        mdnsService("Plain", "192.168.1.20", 80),
    };
    open();
    LanDiscoveryPanel* lan = screen->lanPanel();
    EXPECT_EQ(lan->statusText(), "No Kelvory servers detected. Make sure the server is on the same LAN.");
    EXPECT_EQ(lan->scanButton()->text(), "Scan LAN");
    typeInto(screen->externalField()->edit(), "https://vault.example.com");
    // An address already typed here is replaced when a server is chosen, while the external one
    // above has to survive.
    typeInto(screen->internalField()->edit(), "http://old:1");

    QTest::mouseClick(lan->scanButton(), Qt::LeftButton);
    spinUntil([&] { return lan->tiles().size() == 2; });
    // Finding servers does not end the scan, so the button still offers to stop it.
    EXPECT_EQ(lan->scanButton()->text(), "Stop");
    // The tags come from the text entries: the mode as it is, the version 2.1 with a "v" in front,
    // and HTTPS because https is "true".
    EXPECT_EQ(lan->tiles()[0]->tags(), QStringList({"server", "v2.1", "HTTPS"}));
    EXPECT_TRUE(lan->tiles()[1]->tags().isEmpty());
    QTest::mouseClick(lan->tiles()[0]->useButton(), Qt::LeftButton);
    EXPECT_EQ(screen->internalField()->edit()->text(), "https://vault.local:8443");
    EXPECT_EQ(screen->externalField()->edit()->text(), "https://vault.example.com");
    // A click on the tile itself does the same as its button. With no https entry the scheme is
    // http, and port 80 is written out although it is the default.
    QTest::mouseClick(lan->tiles()[1], Qt::LeftButton);
    EXPECT_EQ(screen->internalField()->edit()->text(), "http://192.168.1.20:80");

    QTest::mouseClick(lan->scanButton(), Qt::LeftButton);
    spinUntil([&] { return lan->scanButton()->text() == "Scan LAN"; });
    EXPECT_EQ(lan->tiles().size(), 2) << "the servers found stay after the scan";
}

TEST_F(ServerSetup, AScanWithoutAnMdnsResponderSaysSoInWords) {
    // The scan fails as it starts. The panel has to show its own translated sentence and not the
    // "no daemon" of the error.
    browsers->startFailure = AppError(QStringLiteral("mdns_unavailable"), QStringLiteral("no daemon"));
    open();
    QTest::mouseClick(screen->lanPanel()->scanButton(), Qt::LeftButton);
    spinUntil([&] { return !screen->lanPanel()->errorText().isEmpty(); });
    EXPECT_EQ(screen->lanPanel()->errorText(), AppLocalizations::of(nullptr)->lanDiscoveryUnavailable());
    EXPECT_EQ(screen->lanPanel()->statusText(),
              "No Kelvory servers detected. Make sure the server is on the same LAN.");
    // The button is back at its first label, so the scan counts as over and can be started again.
    EXPECT_EQ(screen->lanPanel()->scanButton()->text(), "Scan LAN");
}

// At 1280×720 the form with a server found on the LAN, the way back to a local vault and a
// test's results is taller than the window: it scrolls, and Save stays in view below it, in
// both languages.
TEST_F(ServerSetup, SaveStaysInViewAtASmallWindowWithTheTestsResultsShown) {
    browsers->services = {mdnsService("Home vault", "vault.local.", 8443,
                                      {{"https", QString("true")}, {"mode", QString("server")}})};
    // The stored salt is what makes the screen offer the way back to a local vault, which adds to
    // the height.
    world.store->values.insert("standalone_salt", "c2FsdA==");
    applyTheme(Brightness::light); // the sheet's sizes, as the program shows them
    open();
    QTest::mouseClick(screen->lanPanel()->scanButton(), Qt::LeftButton);
    spinUntil([&] { return screen->lanPanel()->tiles().size() == 1; });
    for (const char* code : {"en", "de"}) {
        // The language changes while the screen is open, so the second round also covers texts
        // replaced in a form already laid out.
        language.set(code);
        w->window.resize(1280, 720);
        typeInto(screen->internalField()->edit(), server.baseUrl());
        typeInto(screen->externalField()->edit(), closedUrl());
        QTest::mouseClick(screen->testButton(), Qt::LeftButton);
        spinUntil([&] { return !screen->isTesting(); });
        // The results have just been added to the form, so the layout has to be done before the
        // button's position means anything.
        settle();
        ASSERT_NE(screen->connectivityPanel(), nullptr);
        EXPECT_EQ(cutFromView(screen->saveButton(), w->window), QString()) << code;
    }
    // The suite's other cases lay out without the sheet: this one comes last.
}

} // namespace

} // namespace kelvory::test
