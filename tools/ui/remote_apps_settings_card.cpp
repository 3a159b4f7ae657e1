/*
 * Shows the detected remote-control applications in a settings card and lets the user point one at
 * another program file. The card renders the state of the notifier and never edits its rows in
 * place: a refresh, a chosen path or a cleared path goes to the notifier, and its changed signal
 * rebuilds the rows. The divider and refresh button below them are made once and stay. The rows,
 * their menus and the file dialog have different lifetimes, so the handlers carry copies of the
 * application id.
 */
#include "tools/ui/remote_apps_settings_card.h"

#include "kit/file_dialog.h"
#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/registries.h"
#include "kit/settings_groups.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/clear_layout.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/app_localizations.h"
#include "platform/async.h"
#include "platform/log.h"
#include "platform/run_for.h"
#include "tools/ui/tool_widgets.h"
#include "tools/uri_scheme_info.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {
const QString kRemoteAppsTag = QStringLiteral("RemoteApps");
// QRgb puts alpha in the top byte, so the leading FF makes the colour opaque.
constexpr QRgb kInstalledGreen = 0xFF4CAF50;

// Writes a colour for a style sheet with its alpha, which QColor::name() leaves out by default.
// Red 76, green 175, blue 80 and alpha 25 become "rgba(76, 175, 80, 25)".
QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
} // namespace

LauncherStatusChip::LauncherStatusChip(const QString& text, QColor color, QWidget* parent)
    : QLabel(text, parent), m_color(color) {
    setObjectName(QStringLiteral("statusChip"));
    setTextFormat(Qt::PlainText);
    QFont font = this->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    setFont(font);
    // One colour gives all three parts: solid for the text, alpha 25 for the fill and alpha 120
    // for the border. The sheet is written once here, so a chip keeps its colour for life.
    setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; "
                       "padding: 2px 8px; }")
            .arg(color.name(), rgba(withAlpha(color, 25)), rgba(withAlpha(color, 120))));
}

// Keeps a reference to the container, which makeRow() uses in later renders, so the container must
// outlive the card.
RemoteAppsSettingsCard::RemoteAppsSettingsCard(ProviderContainer& container, QWidget* parent)
    : QFrame(parent), m_container(container), m_notifier(container.read(remoteAppsProvider)) {
    setProperty("kelvoryRole", QStringLiteral("card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    // The rows get a widget of their own, so that render() can empty their layout without touching
    // the divider and the button below.
    auto* rows = new QWidget(this);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addWidget(rows);
    column->addWidget(makeDivider(this));

    auto* refresh = new QToolButton(this);
    refresh->setObjectName(QStringLiteral("refreshDetectionButton"));
    refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refresh->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refresh->setAutoRaise(true);
    refresh->setIcon(themedIcon(icons::refresh, &ColorScheme::onSurfaceVariant, 20));
    bindTexts(refresh, [refresh](const AppLocalizations& l) { refresh->setText(l.refreshDetection()); });
    refresh->setStyleSheet(
        QStringLiteral("QToolButton { text-align: left; padding: 10px 16px; border: none; }"));
    column->addWidget(refresh);
    connect(refresh, &QToolButton::clicked, this,
            [this] { runFor(this, m_notifier->refresh(), kRemoteAppsTag); });

    // The signal reports only later changes, so the current state is drawn once by hand right
    // after connecting.
    connect(m_notifier.get(), &RemoteAppsNotifier::changed, this, &RemoteAppsSettingsCard::render);
    render();
}

// Replaces the contents of m_rows with a spinner, an error text or the application rows, depending
// on which alternative the state holds.
void RemoteAppsSettingsCard::render() {
    // The old rows leave the card at once but are deleted later: a row's own menu may be
    // what asked for this render.
    clearLayout(m_rows);
    // New widgets need this parent, the widget that carries the rows layout, and not the card
    // itself.
    QWidget* holder = m_rows->parentWidget();
    const RemoteAppsState& state = m_notifier->state();
    if (std::holds_alternative<RemoteAppsLoading>(state)) {
        auto* ring = new ProgressRing(28, holder);
        ring->setObjectName(QStringLiteral("remoteAppsLoading"));
        m_rows->addWidget(ring, 0, Qt::AlignHCenter);
        return;
    }
    if (const auto* failed = std::get_if<RemoteAppsFailed>(&state)) {
        auto* text = new QLabel(QStringLiteral("Exception: ") + failed->failure.code, holder);
        text->setObjectName(QStringLiteral("remoteAppsError"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setContentsMargins(16, 12, 16, 12);
        m_rows->addWidget(text);
        return;
    }
    // Loading and failed have returned above; std::get would throw for any other alternative.
    const auto& apps = std::get<RemoteAppsLoaded>(state).apps;
    bool first = true;
    // The order comes from remoteAppIds(), not from the detection. With ids a, b, c and statuses
    // for c and a, the card shows a, then c. An id without a status is skipped, and a status whose
    // id is not listed does not appear.
    for (const QString& id : remoteAppIds()) {
        const auto found =
            std::find_if(apps.begin(), apps.end(), [&id](const RemoteAppStatus& s) { return s.appId == id; });
        if (found == apps.end()) {
            continue;
        }
        // The divider goes before each row but the first one drawn, so a skipped id leaves neither
        // a double line nor one at the top.
        if (!first) {
            m_rows->addWidget(makeDivider(holder));
        }
        first = false;
        m_rows->addWidget(makeRow(*found));
    }
}

// Builds one row. The application id doubles as a URI scheme: with "://" appended it selects both
// the label and the icon.
QWidget* RemoteAppsSettingsCard::makeRow(const RemoteAppStatus& status) {
    const ColorScheme& scheme = currentScheme();
    const UriSchemeInfo info = uriSchemeInfoFor(status.appId + QStringLiteral("://"));
    auto* row = new QWidget(m_rows->parentWidget());
    row->setObjectName(QStringLiteral("remoteAppRow_") + status.appId);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 8, 8, 8);
    line->setSpacing(12);
    FaviconImage* icon =
        makeUriSiteIcon(m_container, status.appId + QStringLiteral("://"), 22, roles::kAccent, row);
    icon->setObjectName(QStringLiteral("appIcon"));
    line->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(info.label, row);
    title->setObjectName(QStringLiteral("appTitle"));
    title->setTextFormat(Qt::PlainText);
    texts->addWidget(title);
    if (const std::optional<QString> path = status.effectivePath()) {
        QLabel* subtitle = smallMutedLabel(row, QString(), "appPath");
        // Ignored makes the layout disregard the width of the text, so a long path cannot widen
        // the card. The text itself is cut at 260 pixels, and the tooltip keeps the full path.
        subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        subtitle->setText(subtitle->fontMetrics().elidedText(*path, Qt::ElideRight, 260));
        subtitle->setToolTip(*path);
        texts->addWidget(subtitle);
    }
    line->addLayout(texts, 1);

    // The rows stay until the next detection: every text follows a change of language.
    const bool found = status.found;
    auto* chip =
        new LauncherStatusChip(QString(), found ? QColor::fromRgba(kInstalledGreen) : scheme.error, row);
    bindTexts(chip, [chip, found](const AppLocalizations& t) {
        chip->setText(found ? t.installed() : t.notFound());
    });
    line->addWidget(chip);

    auto* menuButton = new QToolButton(row);
    menuButton->setObjectName(QStringLiteral("pathMenuButton"));
    menuButton->setProperty("kelvoryRole", QStringLiteral("icon"));
    menuButton->setIcon(themedIcon(icons::moreVert, &ColorScheme::onSurfaceVariant, 20));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    // QToolButton::setMenu() does not take ownership, so the menu is made a child of the button
    // and goes when the row is deleted.
    auto* menu = new QMenu(menuButton);
    menu->setObjectName(QStringLiteral("pathMenu"));
    QAction* set = menu->addAction(themedIcon(icons::folderOpen, &ColorScheme::onSurface, 18), QString());
    set->setObjectName(QStringLiteral("setPathAction"));
    // The handlers capture this copy, for the same reason as the flag above.
    const QString appId = status.appId;
    connect(set, &QAction::triggered, this, [this, appId] { pickCustomAppPath(appId); });
    // Stays null without a custom path, as there is nothing to clear then; the text binding tests
    // for it.
    QAction* clear = nullptr;
    if (status.hasCustomPath()) {
        clear = menu->addAction(themedIcon(icons::clear, &ColorScheme::onSurface, 18), QString());
        clear->setObjectName(QStringLiteral("clearPathAction"));
        connect(clear, &QAction::triggered, this, [this, appId] {
            // An empty optional removes the custom path; pickCustomAppPath() passes a filled one
            // to the same method.
            runFor(this, m_notifier->setCustomPath(appId, std::nullopt), kRemoteAppsTag);
        });
    }
    bindTexts(menuButton, [menuButton, set, clear](const AppLocalizations& t) {
        menuButton->setToolTip(t.options());
        menuButton->setAccessibleName(t.options());
        set->setText(t.setPath());
        if (clear) {
            clear->setText(t.clearPath());
        }
    });
    menuButton->setMenu(menu);
    line->addWidget(menuButton);
    return row;
}

// Asks for a program file without blocking and passes the choice on when the dialog ends.
// Detection may rebuild the rows in the meantime, so the callbacks hold nothing of the row: the id
// is captured by value, and the shared pointer keeps the notifier alive.
void RemoteAppsSettingsCard::pickCustomAppPath(const QString& appId) {
    const QString label = uriSchemeInfoFor(appId + QStringLiteral("://")).label;
    auto* dialog = new QFileDialog(window(), label);
    dialog->setObjectName(QStringLiteral("customAppPathDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    std::shared_ptr<RemoteAppsNotifier> notifier = m_notifier;
    runFor(
        this, runFileDialog(dialog),
        [this, notifier, appId](const std::optional<QString>& chosen) {
            // A dialog closed without a choice changes nothing; in particular it does not clear a
            // path set earlier.
            if (chosen && !chosen->isEmpty()) {
                runFor(this, notifier->setCustomPath(appId, chosen), kRemoteAppsTag);
            }
        },
        [](const Failure& failure) {
            logLine(kRemoteAppsTag, QStringLiteral("file dialog failed: ") + failure.code);
        });
}

void registerRemoteAppsSettings(SettingsRegistry& settings, ProviderContainer& container) {
    // The factory runs later, whenever the settings build the card, and holds just this pointer,
    // so the container must still exist then.
    ProviderContainer* c = &container;
    settings.add({QStringLiteral("remoteAppsCard"), settingsGroup::remoteApps, 0,
                  [c](QWidget* parent) { return new RemoteAppsSettingsCard(*c, parent); }});
}

} // namespace kelvory
