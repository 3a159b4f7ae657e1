#pragma once

#include "kit/icons.h"

#include "platform/provider_container.h"
#include "session/plaintext_holders.h"
#include "tools/scheme_icon.h"

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;

namespace kelvory {

class FaviconService;

// The decoded site icons of painted rows, by item URL and size: a row asks, gets the pixmap once
// it is at hand (a null pixmap until then and for good when there is none), and iconReady tells
// the view to paint again. Each URL is fetched once per run.
class SiteIconPixmaps : public QObject, private PlaintextHolder {
    Q_OBJECT
public:
    // Its keys are the items' URLs: it joins holders as a holder of either vault's plaintext.
    SiteIconPixmaps(PlaintextHolders& holders, std::shared_ptr<FaviconService> service);

    QPixmap pixmapFor(const QString& itemUrl, int size);
    // Drops every entry (their keys are the items' URLs) and the answers still on their way:
    // a locked vault leaves none of its addresses here.
    void forget();
    bool isEmpty() const { return m_entries.isEmpty(); }

signals:
    void iconReady(const QString& itemUrl);

private:
    void letGoOfPlaintext() override { forget(); }
    bool holdsNoPlaintext() const override { return isEmpty(); }
    struct Entry {
        bool loading = true;
        QPixmap pixmap; // null: no icon
    };
    std::shared_ptr<FaviconService> m_service;
    QHash<QString, Entry> m_entries; // key: size ":" URL
    quint64 m_generation = 0;        // raised by forget(): older answers are dropped
};

extern const Provider<SiteIconPixmaps> siteIconPixmapsProvider;

// The site icon of one item URL at a size, or its fallback widget while there is none (no
// address for the URL, a fetch that runs or failed, bytes that do not decode). A result for an
// earlier URL never replaces the icon of the current one.
class FaviconImage : public QWidget {
    Q_OBJECT
public:
    FaviconImage(ProviderContainer& container, QWidget* fallback, int size, QWidget* parent = nullptr);

    // Loads the icon of the URL; the same URL again does nothing.
    void setUrl(const QString& url);
    QString url() const { return m_url.value_or(QString()); }
    bool showsIcon() const;

private:
    void loadIcon();
    void showPixmap(const QPixmap& pixmap);

    std::shared_ptr<FaviconService> m_service;
    int m_size;
    QStackedLayout* m_stack;
    QWidget* m_fallback;
    QLabel* m_image;
    std::optional<QString> m_url;
    std::uint64_t m_generation = 0;
};

// Glyphs of the scheme icons that the kit's list does not name.
namespace scheme_glyphs {
inline constexpr IconGlyph computer{0xe30a};
} // namespace scheme_glyphs

// The glyph of a scheme's or connection type's icon.
IconGlyph schemeIconGlyph(SchemeIcon icon);

// The site icon of a URI at a size, with the icon of the URI's scheme standing in while there is
// none, in a text role of kit_roles.h so that it follows the theme.
FaviconImage* makeUriSiteIcon(ProviderContainer& container, const QString& uri, int size, const char* role,
                              QWidget* parent);

// The icon decoded from fetched bytes at size × size; null when the bytes are no image.
QPixmap decodeSiteIcon(const QByteArray& bytes, int size, qreal devicePixelRatio);

} // namespace kelvory
