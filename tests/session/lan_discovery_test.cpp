/*
 * Tests the search for servers on the local network from the bottom up: reading an mDNS answer,
 * building its address, keeping the list, and running a timed scan. Events start in a FakeBrowser,
 * LanDiscoveryService merges them into its list and announces changes, and LanDiscoveryNotifier
 * turns that list into idle, scanning, done or failed states. The browser speaks only when a test
 * tells it to and the ManualClock moves only by hand, so no test needs a network or a real wait. A
 * browser's failures and holds must be set through FakeBrowsers::prepare, before the service
 * starts it.
 */
#include "session/lan/discovered_server.h"
#include "session/lan/lan_discovery_notifier.h"
#include "session/lan/lan_discovery_service.h"

#include "platform/app_error.h"
#include "platform/clock_providers.h"
#include "platform/manual_clock.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"

#include <QSignalSpy>

#include <QCoroSignal>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// A browser the test drives: it reports what the test tells it to while it runs.
class FakeBrowser final : public MdnsBrowser {
    Q_OBJECT
public:
    // Thrown by start() after any hold, so a start can be made to wait first and then fail.
    std::optional<AppError> startFailure;
    std::optional<AppError> stopFailure;
    bool holdStart = false; // start() waits for release()
    // True only after a start that succeeded, and false again as soon as stop() is called, even if
    // that stop then throws.
    bool running = false;
    int starts = 0;
    int stops = 0;

    QCoro::Task<> start() override {
        // Counted before the hold and the failure, so this is the number of attempts, not of
        // successes.
        ++starts;
        if (holdStart) {
            // Suspends here until the signal is emitted, which leaves the caller with a start
            // still in flight.
            co_await qCoro(this, &FakeBrowser::released);
        }
        if (startFailure) {
            throw *startFailure;
        }
        running = true;
    }
    QCoro::Task<> stop() override {
        ++stops;
        // Cleared before the failure is thrown, so a failing stop still leaves the browser silent
        // in the eyes of the test.
        running = false;
        if (stopFailure) {
            throw *stopFailure;
        }
        // Without a co_ keyword that always remains in the body, the function would not clearly
        // read as a coroutine when no failure is set.
        co_return;
    }

    // Emits whether or not the browser is running, so a test can also deliver an answer that comes
    // too late. The address stays unset; only the host name identifies the server.
    void resolve(const QString& name, const QString& host, int port, QList<MdnsTxtEntry> txt = {}) {
        MdnsEvent e;
        e.kind = MdnsEventKind::resolved;
        e.service.name = name;
        e.service.hostName = host;
        e.service.port = port;
        e.service.txt = std::move(txt);
        emit serviceEvent(e);
    }
    // Host and port are enough, because the list is keyed by these two and not by the name.
    void lose(const QString& host, int port) {
        MdnsEvent e;
        e.kind = MdnsEventKind::lost;
        e.service.hostName = host;
        e.service.port = port;
        emit serviceEvent(e);
    }

signals:
    void released();
};

class FakeBrowsers final : public MdnsBrowserFactory {
public:
    // These pointers only observe: each is valid as long as the service holds that browser.
    std::vector<FakeBrowser*> made; // owned by the service
    QStringList types;
    // Runs before the browser is handed out, which is the last moment to set a failure or a hold
    // that start() will see.
    std::function<void(FakeBrowser&)> prepare;

    std::unique_ptr<MdnsBrowser> createBrowser(const QString& serviceType) override {
        types << serviceType;
        auto b = std::make_unique<FakeBrowser>();
        if (prepare) {
            prepare(*b);
        }
        // The plain pointer has to be taken before the return gives ownership away.
        made.push_back(b.get());
        return b;
    }
    // Needs at least one browser, so a scan or discovery must have been started first.
    FakeBrowser& last() { return *made.back(); }
};

// Keeps the list order, so a comparison checks the order of the servers as well as which ones are
// present.
QStringList keysOf(const QList<DiscoveredServer>& servers) {
    QStringList out;
    for (const auto& s : servers) {
        out << s.key();
    }
    return out;
}

TEST(DiscoveredServer, TxtFlagsAndTheHostAreReadAsTheServerAnnouncesThem) {
    struct Case {
        const char* what;
        QList<MdnsTxtEntry> txt;
        bool https;
    };
    // Only a recognised true value turns https on. An unknown word, a missing key and a key
    // without a value all fall back to plain http.
    const std::vector<Case> cases{
        {"TRUE", {{"https", QString("TRUE")}}, true},
        {"1", {{"https", QString("1")}}, true},
        {"false", {{"https", QString("false")}}, false},
        {"yes is not a flag", {{"https", QString("yes")}}, false},
        {"no https key", {{"mode", QString("server")}}, false},
        {"a bare key has no value", {{"https", std::nullopt}}, false},
        {"keys ignore case", {{"HTTPS", QString("true")}}, true},
        {"the first of two keys counts", {{"https", QString("1")}, {"https", QString("0")}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MdnsService s;
        s.name = "Vault";
        s.hostName = "vault.local";
        s.port = 8443;
        s.txt = c.txt;
        const auto server = toDiscoveredServer(s);
        ASSERT_TRUE(server);
        EXPECT_EQ(server->https, c.https);
    }

    // The parser has three results: true, false and "not a flag". Absence is therefore kept apart
    // from an explicit "0".
    EXPECT_EQ(parseTxtBool(std::nullopt), std::nullopt);
    EXPECT_EQ(parseTxtBool(QString("0")), false);
    EXPECT_EQ(parseTxtBool(QString("")), std::nullopt);

    MdnsService s;
    s.name = "Vault";
    s.port = 80;
    // With neither a host name nor an address there is nothing to connect to, so no server comes
    // out.
    EXPECT_FALSE(toDiscoveredServer(s)) << "no host at all";
    s.address = "192.168.1.20";
    EXPECT_EQ(toDiscoveredServer(s)->host, "192.168.1.20") << "the address when no host name is known";
    s.hostName = "vault.local.";
    s.txt = {{"mode", QString("server")}, {"version", QString("2.1")}};
    const auto both = toDiscoveredServer(s);
    // The closing dot is kept in the host and removed only when the address is built.
    EXPECT_EQ(both->host, "vault.local.") << "the host name wins over the address";
    EXPECT_EQ(both->mode, "server");
    EXPECT_EQ(both->version, "2.1");
}

TEST(DiscoveredServer, TheUrlIsSchemeHostAndPortWithIpv6InBrackets) {
    struct Case {
        QString host;
        int port;
        bool https;
        QString url;
    };
    // The port is always written, even 80 for http. The closing dot of "vault.local." is dropped.
    // IPv6 hosts need brackets because their colons would otherwise run into the port, and the
    // zone is cut, so "fe80::1%eth0" gives "[fe80::1]".
    const std::vector<Case> cases{
        {"vault.local.", 8080, false, "http://vault.local:8080"},
        {"vault.local", 8443, true, "https://vault.local:8443"},
        {"192.168.1.20", 80, false, "http://192.168.1.20:80"},
        {"fd00::20", 8443, true, "https://[fd00::20]:8443"},
        {"fe80::1%eth0", 8080, false, "http://[fe80::1]:8080"},
    };
    for (const Case& c : cases) {
        DiscoveredServer s;
        s.host = c.host;
        s.port = c.port;
        s.https = c.https;
        EXPECT_EQ(discoveredServerUrl(s), c.url) << c.host.toStdString();
    }
}

TEST(LanDiscoveryService, ServersAreKeyedByHostAndPortInTheOrderTheyAppeared) {
    // Shared with the service, so the test can still reach the browsers that the service asks for.
    auto browsers = std::make_shared<FakeBrowsers>();
    LanDiscoveryService service(browsers);
    QSignalSpy lists(&service, &LanDiscoveryService::serverListChanged);
    await(service.startDiscovery());
    ASSERT_EQ(browsers->types, QStringList{"_kelvory._tcp"});
    FakeBrowser& b = browsers->last();

    b.resolve("A", "a.local", 8443);
    b.resolve("B", "b.local", 8443);
    b.resolve("A again", "a.local", 8443, {{"https", QString("true")}}); // e.g. another interface
    b.resolve("A admin", "a.local", 9443);
    // Four answers give three entries: "A again" has the same host and port as "A" and replaces it
    // in its old place, while port 9443 on the same host is a server of its own.
    EXPECT_EQ(keysOf(service.serversSnapshot()),
              (QStringList{"a.local:8443", "b.local:8443", "a.local:9443"}));
    EXPECT_EQ(service.serversSnapshot()[0].name, "A again");
    EXPECT_TRUE(service.serversSnapshot()[0].https);

    // Taken as a starting point, so the checks below count only what the lost events cause.
    const auto emitted = lists.count();
    b.lose("never.local", 8443);
    b.lose("", 0);
    EXPECT_EQ(lists.count(), emitted) << "a lost server that was never listed changes nothing";
    b.lose("a.local", 8443);
    EXPECT_EQ(keysOf(service.serversSnapshot()), (QStringList{"b.local:8443", "a.local:9443"}));
    EXPECT_EQ(lists.count(), emitted + 1);

    // Starting again while browsing does nothing; after a stop the list stays, and the next
    // start begins from an empty one.
    await(service.startDiscovery());
    EXPECT_EQ(browsers->made.size(), 1U);
    await(service.stopDiscovery());
    // The browser can still be read here because the service has not let go of it on stopping.
    EXPECT_FALSE(b.running);
    EXPECT_EQ(service.serversSnapshot().size(), 2);
    await(service.startDiscovery());
    EXPECT_TRUE(service.serversSnapshot().isEmpty());
    // The cleared list is also announced, so a listener that only follows the signal drops the old
    // servers too.
    EXPECT_EQ(lists.last().at(0).value<QList<DiscoveredServer>>().size(), 0);
}

// Takes the task by value, so it lives as long as this coroutine. The flag must outlive it, and it
// stays false if the task throws.
QCoro::Task<> markWhenDone(QCoro::Task<> task, bool* done) {
    co_await std::move(task);
    *done = true;
}

// The order of the members matters: the notifier is built from the service and the clock, so it
// comes last and is destroyed first.
struct NotifierWorld {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeBrowsers> browsers = std::make_shared<FakeBrowsers>();
    std::shared_ptr<LanDiscoveryService> service = std::make_shared<LanDiscoveryService>(browsers);
    LanDiscoveryNotifier notifier{service, clock};

    // Idle and failed states carry no list and give an empty result. An empty list alone therefore
    // does not tell the state, and the tests check that separately.
    QStringList shown() const {
        if (const auto* s = std::get_if<LanDiscoveryScanning>(&notifier.state())) {
            return keysOf(s->servers);
        }
        if (const auto* d = std::get_if<LanDiscoveryDone>(&notifier.state())) {
            return keysOf(d->servers);
        }
        return {};
    }
};

TEST(LanDiscoveryNotifier, AScanShowsServersAsTheyComeAndEndsAfterEightSeconds) {
    NotifierWorld w;
    EXPECT_TRUE(std::holds_alternative<LanDiscoveryIdle>(w.notifier.state()));
    await(w.notifier.startScan());
    ASSERT_TRUE(w.notifier.isScanning());
    FakeBrowser& b = w.browsers->last();
    b.resolve("A", "a.local", 8443);
    EXPECT_EQ(w.shown(), QStringList{"a.local:8443"});
    EXPECT_TRUE(w.notifier.isScanning());

    // Checks both sides of the limit: one millisecond before kScanMs the scan still runs, and the
    // next one ends it.
    w.clock->advance(LanDiscoveryNotifier::kScanMs - 1);
    EXPECT_TRUE(w.notifier.isScanning());
    w.clock->advance(1);
    // Lets work that the expired timer left on the event loop finish before the state is read.
    QCoreApplication::processEvents();
    ASSERT_TRUE(std::holds_alternative<LanDiscoveryDone>(w.notifier.state()));
    EXPECT_FALSE(b.running);
    EXPECT_EQ(w.shown(), QStringList{"a.local:8443"});

    // Browsing has stopped: a late answer never reaches the list.
    b.resolve("Late", "late.local", 8443);
    // The fake emits even after its stop, so it is the code under test that must ignore the event.
    EXPECT_EQ(w.shown(), QStringList{"a.local:8443"});
}

TEST(LanDiscoveryNotifier, StopKeepsTheListAndANewScanStartsEmpty) {
    NotifierWorld w;
    await(w.notifier.startScan());
    w.browsers->last().resolve("A", "a.local", 8443);
    await(w.notifier.stopScan());
    ASSERT_TRUE(std::holds_alternative<LanDiscoveryDone>(w.notifier.state()));
    EXPECT_EQ(w.shown(), QStringList{"a.local:8443"});
    EXPECT_EQ(w.clock->activeTimers(), 0) << "the 8 s timer goes with the stop";

    await(w.notifier.startScan());
    ASSERT_TRUE(w.notifier.isScanning());
    // The list kept by the stop must not show through in the new scan before its first answer.
    EXPECT_TRUE(w.shown().isEmpty());
    w.browsers->last().resolve("B", "b.local", 8080);
    EXPECT_EQ(w.shown(), QStringList{"b.local:8080"});
}

TEST(LanDiscoveryNotifier, ABrowserThatCannotStartEndsTheScanAsFailedWithoutATimer) {
    NotifierWorld w;
    w.browsers->prepare = [](FakeBrowser& b) {
        b.startFailure = AppError("mdns_unavailable", "Daemon not running");
    };
    // Does not throw: the failure is caught inside and becomes the failed state with its code.
    await(w.notifier.startScan());
    ASSERT_TRUE(std::holds_alternative<LanDiscoveryFailed>(w.notifier.state()));
    EXPECT_EQ(std::get<LanDiscoveryFailed>(w.notifier.state()).failure.code, "mdns_unavailable");
    EXPECT_EQ(w.clock->activeTimers(), 0);
    EXPECT_FALSE(w.service->isBrowsing());

    // Nothing is retried on its own; the next scan tries again.
    w.browsers->prepare = nullptr;
    await(w.notifier.startScan());
    EXPECT_TRUE(w.notifier.isScanning());
    // A second browser was made, so the one that failed is not started again.
    EXPECT_EQ(w.browsers->made.size(), 2U);
}

TEST(LanDiscoveryNotifier, AStopWhileTheBrowserIsStillStartingLeavesNothingRunning) {
    NotifierWorld w;
    // Holds the start open so that the stop below arrives in the middle of it.
    w.browsers->prepare = [](FakeBrowser& b) { b.holdStart = true; };
    bool startDone = false;
    // Runs as far as the held browser and returns unfinished. The browser already exists by then,
    // which made.at(0) below relies on.
    auto starting = markWhenDone(w.notifier.startScan(), &startDone);
    bool stopDone = false;
    auto stopping = markWhenDone(w.notifier.stopScan(), &stopDone);
    EXPECT_FALSE(stopDone) << "the stop waits for the start in flight";
    FakeBrowser* b = w.browsers->made.at(0);
    // Only now can the start go on, and the stop that was waiting for it follows.
    emit b->released();
    // Both tasks are awaited before the test ends, because they write to flags that live on its
    // stack.
    await(std::move(starting));
    await(std::move(stopping));
    EXPECT_TRUE(startDone);
    ASSERT_TRUE(std::holds_alternative<LanDiscoveryDone>(w.notifier.state()));
    // The start did succeed in the end, so this shows that the stop came after it and was not
    // lost.
    EXPECT_FALSE(w.service->isBrowsing());
    EXPECT_EQ(w.clock->activeTimers(), 0);
}

TEST(LanDiscoveryNotifier, AFailingStopIsLoggedAndTheScanStillEnds) {
    NotifierWorld w;
    w.browsers->prepare = [](FakeBrowser& b) { b.stopFailure = AppError("mdns_gone"); };
    await(w.notifier.startScan());
    // Begun after the scan has started, so only lines from the stop are captured.
    LogCapture log;
    await(w.notifier.stopScan());
    EXPECT_TRUE(std::holds_alternative<LanDiscoveryDone>(w.notifier.state()));
    EXPECT_TRUE(log.lines.join("\n").contains("LanDiscoveryService.stop error: Exception: mdns_gone"))
        << log.lines.join("\n").toStdString();
    // The service counts as stopped although its browser threw, so one failing stop does not leave
    // it browsing for good.
    EXPECT_FALSE(w.service->isBrowsing());
}

} // namespace
} // namespace kelvory::test

#include "lan_discovery_test.moc"
