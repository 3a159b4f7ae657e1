// Site icons: the icon address of an item URL, the cache file's name, and fetching against a
// real HTTP server on loopback with the 48-hour cache on a private folder.
#include "tools/site_icon/favicon_service.h"

#include "platform/manual_clock.h"
#include "tests/support/await.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/hostile_server.h"
#include "tests/support/peak_memory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

constexpr std::int64_t kHour = 3600 * 1000;

TEST(FaviconUrl, WebHostsAndIconDomainsGiveAnAddressPrivateHostsNone) {
    const QString base = QStringLiteral("https://icons.test");
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"https://User:pw@Accounts.EXAMPLE.com:8443/path/x?y=1#z",
         "https://icons.test/ip3/accounts.example.com.ico"},
        {"HTTP://www.example.org", "https://icons.test/ip3/www.example.org.ico"},
        {"https://bücher.example/", "https://icons.test/ip3/xn--bcher-kva.example.ico"},
        {"rdp://admin@srv01.example:3390", "https://icons.test/ip3/microsoft.com.ico"},
        {"http:///only/a/path", std::nullopt},
        {"example.com", std::nullopt},
        {"ssh://me@host.example", std::nullopt},
        {"ftp://files.example.com", std::nullopt},
        {"https://192.168.1.10/admin", std::nullopt},
        {"https://[fe80::1]:8443/", std::nullopt},
        {"https://router/", std::nullopt},
        {"https://localhost:3000", std::nullopt},
        {"https://nas.local", std::nullopt},
        {"https://printer.lan.", std::nullopt},
        {"https://git.corp.internal", std::nullopt},
        {"https://box.home.arpa", std::nullopt},
        {"", std::nullopt},
    };
    EXPECT_EQ(faviconUrlFor("https://www.example.org", QString()), std::nullopt); // no service, no icons
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(faviconUrlFor(url, base), expected) << url.toStdString();
    }
}

TEST(FaviconUrl, CacheFileNamesStayInsideTheCacheFolder) {
    EXPECT_EQ(faviconCacheFileName("https://icons.test/ip3/accounts.example.com.ico"),
              "accounts.example.com.ico");
    EXPECT_EQ(faviconCacheFileName("https://icons.test/ip3/a%20b$c.ico"), "a_b_c.ico");
    EXPECT_EQ(faviconCacheFileName("https://icons.test/"), "icons.test_");
    for (const QString& address :
         {QStringLiteral("https://icons.test/ip3/.."), QStringLiteral("https://icons.test/ip3/%2E%2E"),
          QStringLiteral("https://icons.test/ip3/."),
          QStringLiteral("https://icons.test/") + QString(300, 'a'),
          QStringLiteral("http://[not an address")}) {
        const QString name = faviconCacheFileName(address);
        SCOPED_TRACE(address.toStdString());
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(name.contains('/'));
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        EXPECT_LE(name.size(), 200);
        EXPECT_EQ(faviconCacheFileName(address), name); // the same name on every run
    }
}

struct Favicons : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FaviconService service{"https://icons.test", dir.path(), clock};
    FakeVaultServer server;
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n-icon-bytes", 20);

    QString address(const QString& host) const { return server.baseUrl() + "/ip3/" + host + ".ico"; }
    QString cacheFile(const QString& host) const { return dir.filePath("favicons_v2/" + host + ".ico"); }
    void serve(const QString& host, FakeReply reply) {
        server.route("GET", "/ip3/" + host + ".ico", std::move(reply));
    }
    FakeReply icon() const { return FakeReply{.status = 200, .body = png, .contentType = "image/png"}; }
    // A cache file of the host, written hoursOld hours before the clock's now.
    void cacheAged(const QString& host, const QByteArray& bytes, int hoursOld) {
        QDir().mkpath(dir.filePath("favicons_v2"));
        QFile file(cacheFile(host));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Written out first: a flush at close would move the time set here to the real now.
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(
            QDateTime::fromMSecsSinceEpoch(clock->now().millisSinceEpoch() - hoursOld * kHour),
            QFileDevice::FileModificationTime));
    }
    // What the service saw of a host's cache file, for a failure's message.
    std::string cacheFileState(const QString& host) const {
        const QFileInfo info(cacheFile(host));
        return QStringLiteral("cache file exists %1, modified %2, clock %3")
            .arg(info.exists())
            .arg(info.lastModified().toString(Qt::ISODateWithMs),
                 clock->now().toQDateTime().toString(Qt::ISODateWithMs))
            .toStdString();
    }
    QByteArray fileBytes(const QString& host) const {
        QFile file(cacheFile(host));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(Favicons, AFetchedIconIsCachedAndAFreshFileAvoidsTheNetwork) {
    serve("a.example", icon());
    EXPECT_EQ(await(service.fetchFavicon(address("a.example"))), png);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("accept"), "image/*");
    EXPECT_FALSE(server.requests()[0].header("authorization").has_value());
    EXPECT_EQ(fileBytes("a.example"), png);
    EXPECT_EQ(QFile(dir.filePath("favicons_v2")).permissions() & 0x0077, 0);

    cacheAged("b.example", "cached-47h", 47);
    EXPECT_EQ(await(service.fetchFavicon(address("b.example"))), QByteArray("cached-47h"));
    EXPECT_EQ(await(service.fetchFavicon(address("a.example"))), png);
    // Counted where the requests start: a loopback port is shared with every other test
    // process, so the server may also see a stray connection that is none of this service's.
    EXPECT_EQ(service.requestsStarted(), 1) << cacheFileState("a.example");
    // The third fetch and later ones still look in, and write to, the cache folder alone.
    serve("c.example", icon());
    EXPECT_EQ(await(service.fetchFavicon(address("c.example"))), png);
    EXPECT_EQ(fileBytes("c.example"), png);
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("c.example.ico")));
}

TEST_F(Favicons, AStaleFileIsFetchedAgainAndKeptWhenThatFails) {
    cacheAged("c.example", "cached-49h", 49);
    serve("c.example", icon());
    EXPECT_EQ(await(service.fetchFavicon(address("c.example"))), png);
    EXPECT_EQ(fileBytes("c.example"), png);

    cacheAged("d.example", "cached-49h", 49);
    serve("d.example", FakeReply::empty(404));
    EXPECT_EQ(await(service.fetchFavicon(address("d.example"))), std::nullopt);
    EXPECT_EQ(fileBytes("d.example"), QByteArray("cached-49h"));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Favicons, NoIconForOtherStatusesEmptyOrOversizedBodiesAndNonWebAddresses) {
    struct Case {
        const char* host;
        FakeReply reply;
    } cases[] = {
        {"s204.example", FakeReply::empty(204)},
        {"s304.example", FakeReply::empty(304)},
        {"s500.example", FakeReply{.status = 500, .body = "oops"}},
        {"empty.example", FakeReply{.status = 200, .body = {}, .contentType = "image/png"}},
        {"huge.example", FakeReply{.status = 200,
                                   .body = QByteArray(FaviconService::kMaxBodyBytes + 1, 'x'),
                                   .contentType = "image/png"}},
    };
    for (auto& c : cases) {
        serve(c.host, c.reply);
        EXPECT_EQ(await(service.fetchFavicon(address(c.host))), std::nullopt) << c.host;
        EXPECT_FALSE(QFile::exists(cacheFile(c.host))) << c.host;
    }
    const int requests = service.requestsStarted();
    QFile secret(dir.filePath("secret.ico"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("not for the icon path");
    secret.close();
    EXPECT_EQ(await(service.fetchFavicon(QUrl::fromLocalFile(secret.fileName()).toString())), std::nullopt);
    EXPECT_EQ(await(service.fetchFavicon("data:image/png;base64,AAAA")), std::nullopt);
    EXPECT_EQ(service.requestsStarted(), requests);
}

TEST_F(Favicons, AskersOfOneAddressShareOneFetch) {
    FakeReply slow = icon();
    slow.delayMs = 200;
    serve("shared.example", slow);
    Started first(service.fetchFavicon(address("shared.example")));
    Started second(service.fetchFavicon(address("shared.example")));
    Started third(service.fetchFavicon(address("shared.example")));
    EXPECT_EQ(first.result(), png);
    EXPECT_EQ(second.result(), png);
    EXPECT_EQ(third.result(), png) << "every asker gets the icon, not only the first to wait";
    EXPECT_EQ(server.requestsTo("/ip3/shared.example.ico").size(), 1u);
}

// The size check aborts the reply from inside its own signal; the asker that held the last
// owner of the service lets it go as soon as the answer comes. The manager takes the reply with
// it, so the answer must not come while the reply's abort is still running.
TEST_F(Favicons, TheLastOwnerMayDropTheServiceWhenAnAbortedFetchEnds) {
    serve("huge.example", FakeReply{.status = 200,
                                    .body = QByteArray(FaviconService::kMaxBodyBytes + 1, 'x'),
                                    .contentType = "image/png"});
    auto owned = std::make_shared<FaviconService>("https://icons.test", dir.path(), clock);
    QPointer<FaviconService> watch(owned.get());
    auto askThenLetGo = [](std::shared_ptr<FaviconService> last,
                           QString url) -> QCoro::Task<std::optional<QByteArray>> {
        std::optional<QByteArray> answer = co_await last->fetchFavicon(std::move(url));
        last.reset();
        co_return answer;
    };
    EXPECT_EQ(await(askThenLetGo(std::move(owned), address("huge.example"))), std::nullopt);
    EXPECT_TRUE(watch.isNull());
}

// The service may go while a prune or a fetch waits for its cache folder (the app's container
// is taken down at a lock while start-up's prune still runs).
TEST_F(Favicons, TheServiceMayGoWhileAPruneOrAFetchWaitsForItsFolder) {
    serve("gone.example", icon());
    auto owned = std::make_shared<FaviconService>("https://icons.test", dir.path(), clock);
    Started<> prune(owned->pruneFaviconCache());
    Started fetch(owned->fetchFavicon(address("gone.example")));
    owned.reset();
    prune.result();
    EXPECT_EQ(fetch.result(), std::nullopt);
}

// The service may also go while its download is in flight (a lock while an icon loads): the
// fetch and every asker sharing it end with no icon instead of waiting for ever.
TEST_F(Favicons, TheServiceMayGoWhileItsDownloadIsInFlight) {
    serve("slow.example", FakeReply::hangForever());
    auto owned = std::make_shared<FaviconService>("https://icons.test", dir.path(), clock);
    Started first(owned->fetchFavicon(address("slow.example")));
    Started second(owned->fetchFavicon(address("slow.example")));
    ASSERT_TRUE(eventually([&] { return owned->requestsStarted() == 1; }));
    owned.reset();
    EXPECT_EQ(first.result(), std::nullopt);
    EXPECT_EQ(second.result(), std::nullopt);
}

TEST_F(Favicons, PruningRemovesOnlyFilesOlderThanTwoDays) {
    cacheAged("old.example", "x", 49);
    cacheAged("recent.example", "y", 47);
    QDir().mkpath(dir.filePath("favicons_v2/sub"));
    await(service.pruneFaviconCache());
    EXPECT_FALSE(QFile::exists(cacheFile("old.example")));
    EXPECT_TRUE(QFile::exists(cacheFile("recent.example")));
    EXPECT_TRUE(QDir(dir.filePath("favicons_v2/sub")).exists());
}

// The icon hosts are whatever the stored items name: a host that sends one endless chunk, one
// that drips, and one that sends the fetch elsewhere each end within the icon's size limit and
// its deadline, with no icon.
TEST_F(Favicons, AHostileIconHostEndsWithinTheLimitAndTheDeadlineWithNoIcon) {
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
    HostileServer hugeChunk(head + "Transfer-Encoding: chunked\r\n\r\n100000000000\r\n",
                            HostileServer::Body::plain, qint64{512} * 1024 * 1024);
    // A byte every 100 ms inside a chunk that never ends: below the floor, never idle.
    HostileServer drip(head + "Transfer-Encoding: chunked\r\n\r\n100000\r\n", HostileServer::Body::drip, 1000,
                       100);
    FakeVaultServer elsewhere; // another port of this machine: another site
    elsewhere.route("GET", "/ip3/moved.example.ico", icon());
    FakeReply moved = FakeReply::empty(302);
    moved.headers.push_back({"Location", (elsewhere.baseUrl() + "/ip3/moved.example.ico").toUtf8()});
    serve("moved.example", moved);
    struct Case {
        const char* what;
        QString url;
    };
    const Case cases[] = {
        {"one huge chunk", hugeChunk.baseUrl() + "/ip3/huge.example.ico"},
        {"a drip", drip.baseUrl() + "/ip3/drip.example.ico"},
        {"a redirect to another host", address("moved.example")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PeakMemory peak;
        QElapsedTimer watch;
        watch.start();
        EXPECT_EQ(await(service.fetchFavicon(c.url)), std::nullopt);
        EXPECT_LT(watch.elapsed(), FaviconService::kDeadlineMs + 2000);
        if (peak.growthBytes() >= 0) {
            EXPECT_LT(peak.growthBytes(), FaviconService::kMaxBodyBytes + 2 * 1024 * 1024)
                << "measured as " << PeakMemory::method();
        }
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

} // namespace
} // namespace kelvory::test
