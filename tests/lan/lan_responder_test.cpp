// LAN discovery against a real Avahi daemon, with services published by avahi-publish. Runs
// only inside tests/support/with_mdns.sh, whose network namespace holds nothing but loopback.
#include "platform/clock_providers.h"
#include "platform/manual_clock.h"
#include "platform/mdns_browser.h"
#include "platform/provider_container.h"
#include "session/lan/discovered_server.h"
#include "session/lan/lan_discovery_notifier.h"
#include "session/lan/lan_discovery_service.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// Name the published services resolve to. The URL expectations below spell it out as text, so a
// change here has to be made there too.
const QString kHost = QStringLiteral("kelvory-test.local");

// Never announce anything on a real network: only inside the wrapper's namespace, where
// loopback is the one interface.
bool insidePrivateNetwork() {
    // The variable alone could be set by hand, so the interface list has to agree with it. all_of
    // is also true for an empty list, so a namespace without interfaces passes.
    if (qgetenv("KELVORY_MDNS_NAMESPACE") != "1") {
        return false;
    }
    const auto interfaces = QNetworkInterface::allInterfaces();
    return std::all_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& i) {
        return i.flags().testFlag(QNetworkInterface::IsLoopBack);
    });
}

// One service announced by avahi-publish while it runs.
class Publisher {
public:
    // Blocks until avahi-publish reports the name as established, exits, or ten seconds pass, so
    // code after it can rely on the announcement. A failure is recorded with EXPECT because ASSERT
    // cannot be used in a constructor; the test then carries on.
    Publisher(const QString& name, int port, const QStringList& txt = {}) {
        // Puts both output channels into one buffer, so the message is found whichever channel it
        // comes on.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("avahi-publish"),
                        QStringList{QStringLiteral("-s"), name, kLanServiceType, QString::number(port)} +
                            txt);
        const bool up = QTest::qWaitFor(
            [this] {
                // readAll returns only what has arrived so far. The output is collected because
                // the phrase may be split over several reads.
                m_output += m_process.readAll();
                return m_output.contains("Established under name") ||
                       m_process.state() == QProcess::NotRunning;
            },
            10000);
        // An early exit also makes the wait succeed, so the text is checked once more; the tool's
        // own output explains the failure.
        EXPECT_TRUE(up && m_output.contains("Established")) << m_output.toStdString();
    }
    // Covers tests that leave early through an ASSERT: no announcement outlives its test and leaks
    // into the next one.
    ~Publisher() { withdraw(); }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void withdraw() {
        // A process that has already ended is left alone, so an explicit withdraw followed by the
        // destructor does no harm. Waiting for the exit matters because the announcement lasts as
        // long as the process.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Combines a manual clock with real mDNS traffic: a scan's time passes only when a test advances
// the clock, while announcements arrive in real time through the event loop.
class Responder : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<LanDiscoveryNotifier> notifier;

    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, which is needed because container
        // and notifier are still null here.
        if (!insidePrivateNetwork()) {
            GTEST_SKIP() << "runs only inside tests/support/with_mdns.sh";
        }
        container = std::make_unique<ProviderContainer>(manualClockOverrides(clock));
        notifier = container->read(LanDiscoveryProvider);
    }

    // Servers are carried by the scanning and the done state alike. Other states give an empty
    // list, so a wait for a certain size simply times out if the scan failed.
    QList<DiscoveredServer> shown() const {
        if (const auto* s = std::get_if<LanDiscoveryScanning>(&notifier->state())) {
            return s->servers;
        }
        if (const auto* d = std::get_if<LanDiscoveryDone>(&notifier->state())) {
            return d->servers;
        }
        return {};
    }
    QStringList urls() const {
        QStringList out;
        for (const auto& s : shown()) {
            out << discoveredServerUrl(s);
        }
        return out;
    }
    bool done() const { return std::holds_alternative<LanDiscoveryDone>(notifier->state()); }
};

// Two suite names for two environments, with and without a daemon, so that a test filter can pick
// the group that fits.
class AvahiResponder : public Responder {};
class NoResponder : public Responder {};

TEST_F(AvahiResponder, PublishedServersAppearWithTheirUrlAndChipsAndVanishWhenWithdrawn) {
    // Stops at once under the wrong responder setting instead of failing later in a timeout that
    // explains nothing.
    ASSERT_EQ(qgetenv("KELVORY_MDNS_RESPONDER"), "avahi");
    Publisher office(
        QStringLiteral("Office Vault"), 8443,
        {QStringLiteral("https=TRUE"), QStringLiteral("mode=server"), QStringLiteral("version=1.2.3")});
    Publisher lab(QStringLiteral("Lab Vault"), 8080, {QStringLiteral("https=yes")});

    await(notifier->startScan());
    ASSERT_TRUE(notifier->isScanning());
    // The scan cannot run out during this wait, however slow the daemon is, because the manual
    // clock stands still.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().size() == 2; }, 5000)) << urls().join(' ').toStdString();
    QList<DiscoveredServer> servers = shown();
    // Announcements arrive in no fixed order. Sorting by port puts Lab Vault (8080) at index 0 and
    // Office Vault (8443) at index 1.
    std::sort(servers.begin(), servers.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
    EXPECT_EQ(servers[0].name, "Lab Vault");
    EXPECT_EQ(servers[0].host, kHost);
    // The TXT value "yes" does not count as https, while "TRUE" on the other server does; hence
    // the http URL below.
    EXPECT_FALSE(servers[0].https);
    // A TXT record without a mode key gives no value, which differs from an empty mode.
    EXPECT_EQ(servers[0].mode, std::nullopt);
    EXPECT_EQ(discoveredServerUrl(servers[0]), "http://kelvory-test.local:8080");
    EXPECT_EQ(servers[1].name, "Office Vault");
    EXPECT_TRUE(servers[1].https);
    EXPECT_EQ(servers[1].mode, "server");
    EXPECT_EQ(servers[1].version, "1.2.3");
    EXPECT_EQ(discoveredServerUrl(servers[1]), "https://kelvory-test.local:8443");

    // Withdrawn while the scan is still running, so the live list has to drop the entry without a
    // new scan.
    office.withdraw();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().size() == 1; }, 5000));
    EXPECT_EQ(urls(), QStringList{"http://kelvory-test.local:8080"});
    EXPECT_TRUE(notifier->isScanning());

    // Advancing by the full scan length makes the scan's time run out. The done state is then
    // waited for through the event loop rather than expected at once.
    clock->advance(LanDiscoveryNotifier::kScanMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done(); }, 5000));
    EXPECT_EQ(urls(), QStringList{"http://kelvory-test.local:8080"});
    // The end of the scan must also stop the browsing underneath, not just change the state shown.
    EXPECT_FALSE(container->read(LanDiscoveryServiceProvider)->isBrowsing());
}

TEST_F(AvahiResponder, AServerAnnouncedAfterTheScanEndedIsNotListedUntilTheNextScan) {
    Publisher lab(QStringLiteral("Lab Vault"), 8080);
    await(notifier->startScan());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().size() == 1; }, 5000));
    clock->advance(LanDiscoveryNotifier::kScanMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done(); }, 5000));

    Publisher late(QStringLiteral("Late Vault"), 8081);
    // There is no event to wait for when something must not happen, so a fixed 1.5 seconds of real
    // time gives a stray announcement the chance to show up.
    QTest::qWait(1500);
    EXPECT_TRUE(done());
    EXPECT_EQ(urls(), QStringList{"http://kelvory-test.local:8080"});

    // The second scan has to find both the server known before (8080) and the late one (8081).
    await(notifier->startScan());
    ASSERT_TRUE(notifier->isScanning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().size() == 2; }, 5000));
    // Ends the scan by hand: the clock has not moved since it began, so its time cannot have run
    // out.
    await(notifier->stopScan());
    EXPECT_TRUE(done());
    EXPECT_EQ(shown().size(), 2) << "what the stopped scan found stays";
}

TEST_F(AvahiResponder, OneServerAnnouncedTwiceGoesOnlyWithItsLastAnnouncement) {
    // Two announcements that resolve to the same host and port: one server.
    Publisher first(QStringLiteral("Vault A"), 9000);
    Publisher second(QStringLiteral("Vault B"), 9000);
    // Works on the browser directly, below the notifier, because the separate resolved and lost
    // events are what matters here.
    auto browser = container->read(mdnsBrowserFactoryProvider)->createBrowser(kLanServiceType);
    std::vector<MdnsEvent> events;
    // Connected before start, so that no early event is missed.
    QObject::connect(browser.get(), &MdnsBrowser::serviceEvent,
                     [&](const MdnsEvent& e) { events.push_back(e); });
    // Finds the first event of that kind and name. It searches anew on each call because a
    // push_back may reallocate the vector and invalidate an iterator kept across a wait.
    const auto seen = [&](MdnsEventKind kind, const QString& name) {
        return std::find_if(events.begin(), events.end(),
                            [&](const MdnsEvent& e) { return e.kind == kind && e.service.name == name; });
    };
    await(browser->start());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return seen(MdnsEventKind::resolved, "Vault A") != events.end() &&
                   seen(MdnsEventKind::resolved, "Vault B") != events.end();
        },
        5000));
    EXPECT_EQ(seen(MdnsEventKind::resolved, "Vault A")->service.host(), kHost);
    EXPECT_EQ(seen(MdnsEventKind::resolved, "Vault A")->service.port, 9000);

    first.withdraw();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen(MdnsEventKind::lost, "Vault A") != events.end(); }, 5000));
    // The lost event names no host as long as another announcement leads to the same host and
    // port, so it does not point at a server that is still there.
    EXPECT_EQ(seen(MdnsEventKind::lost, "Vault A")->service.host(), "") << "Vault B still announces it";
    second.withdraw();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen(MdnsEventKind::lost, "Vault B") != events.end(); }, 5000));
    // With the last announcement gone the event carries host and port 9000, which tells a listener
    // which server has vanished.
    EXPECT_EQ(seen(MdnsEventKind::lost, "Vault B")->service.host(), kHost);
    EXPECT_EQ(seen(MdnsEventKind::lost, "Vault B")->service.port, 9000);

    await(browser->stop());
    // Counted after the stop has completed, so events that arrive while stopping are not held
    // against it.
    const auto count = events.size();
    Publisher after(QStringLiteral("Vault C"), 9001);
    QTest::qWait(500);
    EXPECT_EQ(events.size(), count) << "nothing is reported after the stop";
}

TEST_F(NoResponder, AScanWithoutAnAvahiDaemonFailsAtOnceAsUnavailable) {
    ASSERT_EQ(qgetenv("KELVORY_MDNS_RESPONDER"), "none");
    // Installed before the scan starts, so that the line logged during it is captured.
    LogCapture log;
    await(notifier->startScan(), 10000);
    ASSERT_TRUE(std::holds_alternative<LanDiscoveryFailed>(notifier->state()));
    EXPECT_EQ(std::get<LanDiscoveryFailed>(notifier->state()).failure.code, "mdns_unavailable");
    // A timer still active would mean that the failed scan is waiting for its time to run out.
    EXPECT_EQ(clock->activeTimers(), 0) << "no scan left running";
    EXPECT_FALSE(container->read(LanDiscoveryServiceProvider)->isBrowsing());
    EXPECT_TRUE(log.lines.join('\n').contains("[mDNS] browsing unavailable: "))
        << log.lines.join('\n').toStdString();
}

} // namespace
} // namespace kelvory::test
