/*
 * Shows the LAN scan and lets the user pick a server from its results. The panel builds its fixed
 * rows once, then redraws them from the notifier's state whenever that changes. The scan button
 * only asks the notifier to start or stop; what the panel shows follows from the state. A chosen
 * tile calls back into the panel, which passes the server's URL to its owner.
 */
#include "shell/entry/lan_discovery_panel.h"
#include "shell/entry/discovered_server_tile.h"

#include "kit/fonts.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/elided_label.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "shell/entry/entry_texts.h"
#include "shell/entry/entry_widgets.h"

#include "platform/run_for.h"
#include "session/lan/lan_discovery_notifier.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {

QLabel* tagLabel(const QString& text, QWidget* parent) {
    auto* tag = plainLabel(parent, "serverTag");
    tag->setWordWrap(false);
    tag->setText(text);
    QFont f = tag->font();
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    tag->setFont(f);
    tag->setProperty(roles::kProperty, roles::kAccentTag);
    return tag;
}

} // namespace

// Texts are read from the catalogue once, here. The panel makes new tiles at each rebuild instead
// of updating old ones, so a tile needs no text binding of its own.
DiscoveredServerTile::DiscoveredServerTile(const DiscoveredServer& server, std::function<void()> onSelect,
                                           QWidget* parent)
    : QFrame(parent), m_onSelect(std::move(onSelect)), m_use(new QPushButton(this)) {
    setObjectName(QStringLiteral("discoveredServerTile"));
    setCursor(Qt::PointingHandCursor);
    const auto l = AppLocalizations::of(parent);
    auto* serverIcon = makeIconLabel(icons::dns, 20, this, roles::kAccent);
    auto* name = new ElidedLabel(this);
    name->setObjectName(QStringLiteral("serverName"));
    QFont nameFont = name->font();
    nameFont.setWeight(QFont::Medium);
    name->setFont(nameFont);
    name->setFullText(server.name);
    auto* url = new ElidedLabel(this);
    url->setObjectName(QStringLiteral("serverUrl"));
    QFont mono = fixedPitchFont(12);
    url->setFont(mono);
    url->setProperty(roles::kProperty, roles::kMuted);
    url->setFullText(discoveredServerUrl(server));
    QBoxLayout* column = Column{name, url}.spacing(2).make();
    // Tags keep a fixed order and absent values leave no gap: a server with a mode and HTTPS but
    // no version gets two tags. The mode is shown as it was received, while the other two go
    // through the catalogue.
    if (server.mode) {
        m_tags << *server.mode;
    }
    if (server.version) {
        m_tags << l->versionTag(*server.version);
    }
    if (server.https) {
        m_tags << l->httpsTag();
    }
    // Without tags neither the row nor its extra 2 pixels are added, so the name and URL stay
    // compact.
    if (!m_tags.isEmpty()) {
        column->addSpacing(2);
        auto* tags = new QHBoxLayout;
        tags->setSpacing(4);
        for (const QString& t : m_tags) {
            tags->addWidget(tagLabel(t, this));
        }
        tags->addStretch(1);
        column->addLayout(tags);
    }
    m_use->setObjectName(QStringLiteral("useDiscoveredServer"));
    setRole(m_use, roles::kTextButton);
    m_use->setText(l->use());
    // Several tiles have the same "Use" button, so the server's name is added for screen readers
    // to tell them apart.
    m_use->setAccessibleName(l->use() + QLatin1Char(' ') + server.name);
    Row{Cell{serverIcon, 0, Qt::AlignTop}, Cell{column, 1}, Cell{m_use, 0, Qt::AlignVCenter}}
        .margins(4, 8, 4, 8)
        .spacing(10)
        .attachTo(this);
    setAccessibleName(server.name);
    // The button accepts its own left click, so the event does not go on to the row's release
    // handler and the callback runs once.
    connect(m_use, &QPushButton::clicked, this, [this] {
        if (m_onSelect) {
            m_onSelect();
        }
    });
}

QStringList DiscoveredServerTile::tags() const {
    return m_tags;
}

void DiscoveredServerTile::mouseReleaseEvent(QMouseEvent* event) {
    // A release is delivered to the widget that was pressed even when the pointer has left it. The
    // position test lets the user back out by dragging off the row before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onSelect) {
        m_onSelect();
    }
}

LanDiscoveryPanel::LanDiscoveryPanel(ProviderContainer& container,
                                     std::function<void(const QString&)> onSelect, QWidget* parent)
    : QFrame(parent), m_notifier(container.read(LanDiscoveryProvider)), m_onSelect(std::move(onSelect)) {
    setObjectName(QStringLiteral("lanDiscoveryPanel"));
    setProperty(roles::kProperty, roles::kCard);
    auto* lanIcon = makeIconLabel(icons::lan, 24, this, roles::kAccent);
    m_title = plainLabel(this, "lanTitle");
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    m_subtitle = plainLabel(this, "lanSubtitle", roles::kMuted);
    QFont small = m_subtitle->font();
    small.setPixelSize(12);
    m_subtitle->setFont(small);
    m_ring = new ProgressRing(20, this);

    // The error has a row of its own above the list, because it can be shown together with the
    // status row.
    m_errorRow = new QWidget(this);
    m_errorIcon = makeIconLabel(icons::warning, 16, m_errorRow, roles::kError);
    m_error = plainLabel(m_errorRow, "lanError", roles::kError);
    Row{Cell{m_errorIcon, 0, Qt::AlignTop}, Cell{m_error, 1}}
        .margins(0, 0, 0, 8)
        .spacing(6)
        .attachTo(m_errorRow);

    m_list = new QWidget(this);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);

    m_statusRow = new QWidget(this);
    m_statusIcon = makeIconLabel(icons::wifiOff, 18, m_statusRow, roles::kMuted);
    m_status = plainLabel(m_statusRow, "lanStatus", roles::kMuted);
    Row{Cell{m_statusIcon, 0, Qt::AlignTop}, Cell{m_status, 1}}
        .margins(0, 8, 0, 8)
        .spacing(8)
        .attachTo(m_statusRow);

    m_scan = new QPushButton(this);
    m_scan->setObjectName(QStringLiteral("lanScanButton"));
    setRole(m_scan, roles::kTextButton);
    Column{Row{Cell{lanIcon, 0, Qt::AlignVCenter}, Cell{Column{m_title, m_subtitle}.spacing(2), 1},
               Cell{m_ring, 0, Qt::AlignVCenter}}
               .margins(16, 12, 16, 8)
               .spacing(16),
           Column{m_errorRow, m_list, m_statusRow, Space{10}, Cell{m_scan, 0, Qt::AlignRight}}
               .margins(16, 0, 16, 12)
               .spacing(0)}
        .margins(0)
        .spacing(0)
        .attachTo(this);

    // One button does both jobs. The choice is made from the notifier at the moment of the click,
    // not from the label.
    connect(m_scan, &QPushButton::clicked, this, [this] {
        auto notifier = m_notifier;
        if (notifier->isScanning()) {
            runFor(this, notifier->stopScan(), QStringLiteral("LanDiscoveryPanel"));
        } else {
            runFor(this, notifier->startScan(), QStringLiteral("LanDiscoveryPanel"));
        }
    });
    connect(m_notifier.get(), &LanDiscoveryNotifier::changed, this, &LanDiscoveryPanel::rebuild);
    // The texts depend on the scan state as well as the language, so the binding runs the whole
    // rebuild rather than setting captions alone.
    bindTexts(this, [this](const AppLocalizations&) { rebuild(); });
}

// Redraws everything from the notifier's current state and keeps nothing from the last call, so it
// can run at any time and in any order. While a scan that has found two servers goes on, it shows
// the ring, two tiles and the Stop button. Old tiles are dropped each time, so a tile pointer must
// not be kept across a rebuild.
void LanDiscoveryPanel::rebuild() {
    const auto l = AppLocalizations::of(this);
    const LanDiscoveryState& state = m_notifier->state();
    const bool scanning = std::holds_alternative<LanDiscoveryScanning>(state);
    QList<DiscoveredServer> servers;
    std::optional<Failure> error;
    // The results of a running scan are shown as they come in. A state that matches none of these
    // branches leaves both values empty and looks like a finished scan that found nothing.
    if (const auto* sc = std::get_if<LanDiscoveryScanning>(&state)) {
        servers = sc->servers;
    } else if (const auto* done = std::get_if<LanDiscoveryDone>(&state)) {
        servers = done->servers;
    } else if (const auto* failed = std::get_if<LanDiscoveryFailed>(&state)) {
        error = failed->failure;
    }

    m_title->setText(l->findServerOnLan());
    m_subtitle->setText(l->lanDiscoveryDescription());
    m_ring->setVisible(scanning);

    m_errorRow->setVisible(error.has_value());
    m_error->setText(error ? lanDiscoveryErrorText(*error, *l) : QString());

    // Taking an item out of the layout passes its ownership to this loop, and deleting the item
    // does not delete its widget, so both are disposed of separately. The widget goes through
    // deleteLater() because a rebuild may be running inside that tile's own click handler.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->deleteLater();
        }
        delete item;
    }
    for (const DiscoveredServer& server : servers) {
        // The callback captures a copy of the URL, since the server it came from is gone once this
        // function returns.
        const QString url = discoveredServerUrl(server);
        m_listLayout->addWidget(new DiscoveredServerTile(
            server,
            [this, url] {
                if (m_onSelect) {
                    m_onSelect(url);
                }
            },
            m_list));
    }
    m_list->setVisible(!servers.isEmpty());
    // The status row stands in for an empty list. After a failed scan the list is empty too, so
    // "no servers found" appears under the error; during a scan the same row says that the search
    // is on.
    m_statusRow->setVisible(servers.isEmpty());
    m_statusIcon->setText((scanning ? icons::wifiFind : icons::wifiOff).text());
    m_status->setText(scanning ? l->searchingLanServers() : l->noLanServersFound());

    const QString label = scanning ? l->stop() : l->scanLan();
    m_scan->setText(label);
    // The accessible name has to change with the label, or a screen reader would go on announcing
    // the other action.
    m_scan->setAccessibleName(label);
    m_scan->setIcon(themedIcon(scanning ? icons::stop : icons::search, &ColorScheme::primary, 18));
}

// Reads the layout rather than the child widgets, so tiles already replaced but still waiting for
// deletion are left out. The order is that of the server list.
QList<DiscoveredServerTile*> LanDiscoveryPanel::tiles() const {
    QList<DiscoveredServerTile*> out;
    for (int i = 0; i < m_listLayout->count(); ++i) {
        if (auto* tile = qobject_cast<DiscoveredServerTile*>(m_listLayout->itemAt(i)->widget())) {
            out << tile;
        }
    }
    return out;
}

QString LanDiscoveryPanel::statusText() const {
    // The label keeps its last text while its row is hidden, so the row's visibility decides.
    // Asking relative to the panel gives the right answer before the panel is shown.
    return m_statusRow->isVisibleTo(this) ? m_status->text() : QString();
}

QString LanDiscoveryPanel::errorText() const {
    return m_errorRow->isVisibleTo(this) ? m_error->text() : QString();
}

} // namespace kelvory
