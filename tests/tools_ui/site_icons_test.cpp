// Site icons on screen: the widget that shows a URL's icon or its fallback, and the remote-app
// rows that use it, against a real HTTP server on loopback standing in for the icon service.
#include "tools/site_icon/favicon_service.h"
#include "tools/site_icon/ui/site_icons.h"
#include "tools/ui/remote_apps_settings_card.h"

#include "core/secure_storage.h"
#include "kit/registries.h"
#include "kit/settings_groups.h"

#include "platform/manual_clock.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/memory_secret_store.h"
#include "tests/tools_ui/tools_ui_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

namespace kelvory::test {
namespace {

QByteArray pngOf(QColor color) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

FakeReply iconReply(const QByteArray& bytes, int delayMs = 0) {
    return FakeReply{.status = 200, .body = bytes, .contentType = "image/png", .delayMs = delayMs};
}

// The icon service is the loopback server; the cache a private folder.
struct IconWorld {
    FakeVaultServer server;
    QTemporaryDir cache;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    ProviderContainer container{{
        ProviderOverride::withValue(faviconServiceProvider,
                                    std::make_shared<FaviconService>(server.baseUrl(), cache.path(),
                                                                     std::make_shared<ManualClock>())),
        ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)),
    }};

    void serve(const QString& domain, FakeReply reply) {
        server.route("GET", "/ip3/" + domain + ".ico", std::move(reply));
    }
    QColor pictureColor(const FaviconImage* image) const {
        const auto* picture = image->findChild<QLabel*>("faviconPicture");
        return picture->pixmap().toImage().pixelColor(4, 4);
    }
};

TEST(SiteIcons, TheFallbackStandsInUntilTheIconArrivesAndStaysForNoIconOrBadBytes) {
    IconWorld w;
    w.serve("a.example", iconReply(pngOf(Qt::red), 150));
    w.serve("html.example", iconReply("<html>not an icon</html>"));
    w.serve("gone.example", FakeReply::empty(404));

    auto* fallback = new QLabel("fallback");
    FaviconImage image(w.container, fallback, 24);
    image.setUrl("https://A.example:8443/login?x=1");
    EXPECT_FALSE(image.showsIcon());
    WAIT_FOR(image.showsIcon());
    EXPECT_EQ(w.pictureColor(&image), QColor(Qt::red));
    EXPECT_EQ(image.size(), QSize(24, 24));

    // Bytes that are no image: fetched and cached, and the fallback stays.
    image.setUrl("https://html.example/");
    WAIT_FOR(QFile::exists(w.cache.filePath("favicons_v2/html.example.ico")));
    QTest::qWait(50);
    EXPECT_FALSE(image.showsIcon());
    image.setUrl("https://gone.example/");
    WAIT_FOR(w.server.requests().size() == 3u);
    QTest::qWait(100);
    EXPECT_FALSE(image.showsIcon());
    // No address at all: the fallback at once, and nothing is asked.
    for (const char* url : {"ssh://me@host.example", "https://192.168.1.10/", "not a url"}) {
        image.setUrl(QString::fromLatin1(url));
        EXPECT_FALSE(image.showsIcon()) << url;
    }
    QTest::qWait(50);
    EXPECT_EQ(w.server.requests().size(), 3u);
}

TEST(SiteIcons, AnIconThatArrivesForAnEarlierUrlNeverReplacesTheCurrentOne) {
    IconWorld w;
    w.serve("slow.example", iconReply(pngOf(Qt::red), 400));
    w.serve("fast.example", iconReply(pngOf(Qt::blue)));

    FaviconImage image(w.container, new QLabel("fallback"), 24);
    image.setUrl("https://slow.example");
    WAIT_FOR(w.server.requests().size() == 1u);
    image.setUrl("https://fast.example");
    WAIT_FOR(image.showsIcon());
    EXPECT_EQ(w.pictureColor(&image), QColor(Qt::blue));
    QTest::qWait(600); // the slow answer has come and gone
    EXPECT_EQ(w.pictureColor(&image), QColor(Qt::blue));
    EXPECT_EQ(image.url(), "https://fast.example");
}

TEST(SiteIcons, RemoteAppRowsShowTheVendorsIconOrTheSchemeIcon) {
    IconWorld w;
    w.serve("microsoft.com", iconReply(pngOf(Qt::green)));
    SettingsRegistry settings;
    registerRemoteAppsSettings(settings, w.container);
    std::unique_ptr<QWidget> card(settings.entries(settingsGroup::remoteApps).front()->factory(nullptr));
    card->resize(520, 400);
    card->show();
    const auto icon = [&](const char* id) {
        QWidget* row = card->findChild<QWidget*>(QStringLiteral("remoteAppRow_") + id);
        return row ? row->findChild<FaviconImage*>("appIcon") : nullptr;
    };
    WAIT_FOR(icon("rdp") != nullptr && icon("rdp")->showsIcon());
    EXPECT_EQ(icon("rdp")->url(), "rdp://");
    EXPECT_EQ(w.pictureColor(icon("rdp")), QColor(Qt::green));
    // The other vendors' icons are not served: their rows keep the scheme's icon.
    for (const char* id : {"anydesk", "teamviewer", "supremo"}) {
        ASSERT_NE(icon(id), nullptr) << id;
        EXPECT_FALSE(icon(id)->showsIcon()) << id;
    }
}

} // namespace
} // namespace kelvory::test
