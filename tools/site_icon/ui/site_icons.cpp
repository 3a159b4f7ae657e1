#include "tools/site_icon/ui/site_icons.h"

#include "kit/themed_icon.h"

#include "tools/site_icon/favicon_service.h"
#include "tools/uri_scheme_info.h"

#include "platform/async.h"
#include "platform/log.h"
#include "platform/run_for.h"
#include "session/auth/session_events.h"
#include "session/plaintext_holders.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QStackedLayout>

namespace kelvory {

namespace {
const QString kTag = QStringLiteral("SiteIcons");

// The service stays held until its fetch has ended, whoever else lets it go meanwhile.
QCoro::Task<std::optional<QByteArray>> fetchIcon(std::shared_ptr<FaviconService> icons, QString iconAddress) {
    co_return co_await icons->fetchFavicon(iconAddress);
}

void logFetchFailure(const Failure& failure) {
    logLine(kTag, QStringLiteral("icon fetch failed: ") + failure.code);
}
} // namespace

IconGlyph schemeIconGlyph(SchemeIcon icon) {
    switch (icon) {
    case SchemeIcon::language:
        return icons::language;
    case SchemeIcon::desktopWindows:
        return icons::desktopWindows;
    case SchemeIcon::storage:
        return icons::storage;
    case SchemeIcon::computer:
        return scheme_glyphs::computer;
    case SchemeIcon::folderOpen:
        return icons::folderOpen;
    case SchemeIcon::terminal:
        return icons::terminal;
    case SchemeIcon::link:
        break;
    }
    return icons::link;
}

FaviconImage* makeUriSiteIcon(ProviderContainer& container, const QString& uri, int size, const char* role,
                              QWidget* parent) {
    auto* image = new FaviconImage(
        container, makeIconLabel(schemeIconGlyph(uriSchemeInfoFor(uri).icon), size, nullptr, role), size,
        parent);
    image->setUrl(uri);
    return image;
}

QPixmap decodeSiteIcon(const QByteArray& bytes, int size, qreal devicePixelRatio) {
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull()) {
        return {};
    }
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap =
        QPixmap::fromImage(image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

SiteIconPixmaps::SiteIconPixmaps(PlaintextHolders& holders, std::shared_ptr<FaviconService> service)
    : PlaintextHolder(holders, {QStringLiteral("site icons"), HeldVault::either, LetGoTurn::data}),
      m_service(std::move(service)) {}

QPixmap SiteIconPixmaps::pixmapFor(const QString& itemUrl, int size) {
    const QString key = QString::number(size) + QLatin1Char(':') + itemUrl;
    if (auto it = m_entries.constFind(key); it != m_entries.constEnd()) {
        return it->pixmap;
    }
    const std::optional<QString> address = m_service->iconAddressFor(itemUrl);
    if (!address) {
        m_entries.insert(key, Entry{false, {}});
        return {};
    }
    m_entries.insert(key, Entry{});
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    runFor(
        this, fetchIcon(m_service, *address),
        [this, key, itemUrl, size, ratio, generation = m_generation](const std::optional<QByteArray>& bytes) {
            if (m_generation != generation) {
                return;
            }
            Entry& entry = m_entries[key];
            entry.loading = false;
            if (bytes) {
                entry.pixmap = decodeSiteIcon(*bytes, size, ratio);
            }
            if (!entry.pixmap.isNull()) {
                emit iconReady(itemUrl);
            }
        },
        logFetchFailure);
    return {};
}

void SiteIconPixmaps::forget() {
    ++m_generation;
    m_entries = {};
}

const Provider<SiteIconPixmaps> siteIconPixmapsProvider{
    "siteIconPixmapsProvider", [](ProviderContainer& c) {
        auto icons = std::make_shared<SiteIconPixmaps>(*c.read(plaintextHoldersProvider),
                                                       c.read(faviconServiceProvider));
        const auto events = c.read(SessionEventsProvider);
        QObject::connect(events.get(), &SessionEvents::signedOut, icons.get(), &SiteIconPixmaps::forget);
        return icons;
    }};

FaviconImage::FaviconImage(ProviderContainer& container, QWidget* fallback, int size, QWidget* parent)
    : QWidget(parent), m_service(container.read(faviconServiceProvider)), m_size(size),
      m_stack(new QStackedLayout(this)), m_fallback(fallback), m_image(new QLabel(this)) {
    setObjectName(QStringLiteral("FaviconImage"));
    setFixedSize(size, size);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_fallback);
    m_image->setAlignment(Qt::AlignCenter);
    m_image->setObjectName(QStringLiteral("faviconPicture"));
    m_stack->addWidget(m_image);
    m_stack->setCurrentWidget(m_fallback);
}

bool FaviconImage::showsIcon() const {
    return m_stack->currentWidget() == m_image;
}

void FaviconImage::setUrl(const QString& url) {
    if (m_url == url) {
        return;
    }
    m_url = url;
    loadIcon();
}

void FaviconImage::showPixmap(const QPixmap& pixmap) {
    if (pixmap.isNull()) {
        m_stack->setCurrentWidget(m_fallback);
        return;
    }
    m_image->setPixmap(pixmap);
    m_stack->setCurrentWidget(m_image);
}

void FaviconImage::loadIcon() {
    const std::uint64_t generation = ++m_generation;
    showPixmap({}); // the fallback while the icon loads, and for good when there is none
    const std::optional<QString> address = m_service->iconAddressFor(*m_url);
    if (!address) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    runFor(
        this, fetchIcon(m_service, *address),
        [this, generation, pixels = m_size, ratio](const std::optional<QByteArray>& bytes) {
            // A later URL's icon wins: this answer came for one the widget no longer shows.
            if (m_generation != generation || !bytes) {
                return;
            }
            showPixmap(decodeSiteIcon(*bytes, pixels, ratio));
        },
        logFetchFailure);
}

} // namespace kelvory
