/*
 * Shows one tile per configured cloud service and lets the user connect it, disconnect it, back
 * the vault up to it or restore from it. A tile holds no logic of its own: it emits a request, the
 * screen passes it to the shared controller, and the screen's render() pushes the new state back
 * into the tiles when the controller or the connection status reports a change. A restore runs in
 * a chain: list the backups, pick one in a dialog, confirm, then restore. Failures end up as snack
 * bar texts chosen by failure code, except a failed status check, which replaces the tiles with an
 * error label.
 */
#include "exchange/ui/cloud_backup_screen.h"
#include "exchange/ui/backup_picker_dialog.h"
#include "exchange/ui/cloud_provider_tile.h"
#include "exchange/ui/restore_failure_text.h"

#include "exchange/cloud/cloud_backup_clients.h"
#include "exchange/cloud/cloud_backup_controller.h"
#include "exchange/cloud/cloud_connection_status.h"
#include "exchange/ui/mega_login_dialog.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/themed_icon.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/app_localizations.h"
#include "l10n/failure_text.h"

#include "platform/run_for.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {

constexpr IconGlyph kCloudDownloadGlyph{0xe2c0};

// Gives a plain letter for three services and the cloud glyph for the other two. The glyph is a
// code point of the icon font, so the caller must pair it with that font.
QString badgeText(CloudProviderType kind) {
    switch (kind) {
    case CloudProviderType::googleDrive:
        return QStringLiteral("G");
    case CloudProviderType::dropbox:
        return QStringLiteral("D");
    case CloudProviderType::mega:
        return QStringLiteral("M");
    case CloudProviderType::oneDrive:
    case CloudProviderType::iCloud:
        break;
    }
    return icons::cloud.text();
}

QLabel* makeBadge(CloudProviderType kind, QWidget* parent) {
    auto* badge = new QLabel(parent);
    badge->setObjectName(QStringLiteral("cloudProviderLogo"));
    badge->setFixedSize(44, 44);
    badge->setAlignment(Qt::AlignCenter);
    badge->setText(badgeText(kind));
    // This test has to name the same services as the break cases in badgeText. If they drift
    // apart, a letter is drawn with the icon font, or the cloud glyph with the text font, where it
    // may have no shape.
    const bool letter = kind != CloudProviderType::oneDrive && kind != CloudProviderType::iCloud;
    QFont font = letter ? badge->font() : iconFont(22);
    font.setPixelSize(letter ? 20 : 22);
    font.setWeight(QFont::Bold);
    badge->setFont(font);
    setRole(badge, roles::kLogoBadge);
    return badge;
}

// Leaves the button without text; the caller's text binding fills it in, so that a language change
// reaches it too. The name is read as Latin-1, so keep it to plain ASCII.
QPushButton* makeButton(QWidget* parent, const char* name, const char* role) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    setRole(button, role);
    return button;
}

// Qt buttons take a single '&' as the mark of a keyboard shortcut and don't draw it. Doubling it
// keeps the character visible: "Save & close" becomes "Save && close" and is shown as "Save &
// close".
QString escapedCloudButton(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// Turns a failure code into a message, testing exact codes and prefixes from top to bottom; the
// first match wins. The provider matters only for the "not authenticated" text, which names it.
// Codes not listed here go on to restoreFailureText, so a new cloud code needs a branch above that
// last line to get its own wording.
QString cloudFailureText(const AppLocalizations& l, const Failure& failure, CloudProviderType kind) {
    const QString& code = failure.code;
    if (code == QLatin1String("cloud_not_authenticated")) {
        return l.cloudNotAuthenticated(cloudProviderDisplayName(kind));
    }
    if (code == QLatin1String("cloud_unsupported")) {
        return l.iCloudUnavailable();
    }
    // Must stay above the "mega_" prefix test further down, which would also match this code and
    // replace the login message, with its detail, by the general invalid reply text.
    if (code == QLatin1String("mega_login_failed")) {
        return l.megaLoginFailed(failure.detail);
    }
    if (code == QLatin1String("browser_unavailable")) {
        return l.cloudBrowserUnavailable();
    }
    // Covers the whole family of sign-in codes with one message, so a new code that starts with
    // "oauth_" needs no change here.
    if (code.startsWith(QLatin1String("oauth_"))) {
        return l.cloudSignInFailed();
    }
    if (code == QLatin1String("cloud_reply_invalid") || code.startsWith(QLatin1String("mega_"))) {
        return l.cloudReplyInvalid();
    }
    if (code == QLatin1String("bad_response")) {
        return l.cloudServiceError();
    }
    return restoreFailureText(l, failure);
}

// Cuts the local ISO time after the minutes: "2024-05-03T14:07:09" keeps its first 16 characters,
// "2024-05-03T14:07", and the 'T' becomes a space, giving "2024-05-03 14:07".
QString backupDateText(const DateTime& modified) {
    return modified.toLocal().toIso8601().left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
}

// Builds all the child widgets first, because setState and applyTexts use them without null
// checks. The object name carries the provider's name, which makes each tile findable by its
// service.
CloudProviderTile::CloudProviderTile(CloudProviderType kind, QWidget* parent) : QFrame(parent), m_kind(kind) {
    setObjectName(QStringLiteral("cloudTile_") + cloudProviderName(kind));
    setRole(this, roles::kCard);
    auto* badge = makeBadge(kind, this);
    auto* name = plainLabel(this, "cloudProviderName");
    name->setText(cloudProviderDisplayName(kind));
    QFont nameFont = name->font();
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    m_statusIcon = new QLabel(this);
    m_statusIcon->setObjectName(QStringLiteral("cloudStatusIcon"));
    m_statusIcon->setFont(iconFont(14));
    m_statusText = plainLabel(this, "cloudStatusText");
    m_ring = new ProgressRing(20, this);
    m_ring->setObjectName(QStringLiteral("cloudBusyRing"));
    m_disconnect = makeButton(this, "disconnectButton", roles::kTextButton);
    m_connect = makeButton(this, "connectButton", roles::kFilledButton);

    // Both action buttons and their divider sit in one container, so setState can show or hide the
    // lower half of the card with a single call.
    m_actions = new QWidget(this);
    auto* divider = makeDivider(m_actions);
    m_backUp = makeButton(m_actions, "backUpButton", roles::kOutlinedButton);
    m_backUp->setIcon(themedIcon(icons::cloudUpload, &ColorScheme::primary, 18));
    m_restore = makeButton(m_actions, "restoreButton", roles::kOutlinedButton);
    m_restore->setIcon(themedIcon(kCloudDownloadGlyph, &ColorScheme::primary, 18));
    Column{divider, Row{Cell{m_backUp, 1}, Cell{m_restore, 1}}.spacing(8)}
        .margins(0, 12, 0, 0)
        .spacing(8)
        .attachTo(m_actions);
    Column{Row{badge, Cell{Column{name, Row{m_statusIcon, Cell{m_statusText, 1}}.spacing(4)}.spacing(2), 1},
               m_ring, m_disconnect, m_connect}
               .spacing(12),
           m_actions}
        .margins(16)
        .spacing(0)
        .attachTo(this);

    connect(m_connect, &QPushButton::clicked, this, &CloudProviderTile::connectRequested);
    connect(m_disconnect, &QPushButton::clicked, this, &CloudProviderTile::disconnectRequested);
    connect(m_backUp, &QPushButton::clicked, this, &CloudProviderTile::backUpRequested);
    connect(m_restore, &QPushButton::clicked, this, &CloudProviderTile::restoreRequested);
    bindTexts(this, [this](const AppLocalizations&) { applyTexts(); });
    // Starts as not connected and idle, which leaves only the connect button in view until the
    // screen passes in the real state.
    setState(false, false);
}

// Derives the whole look of the tile from three flags. Connected and idle shows the disconnect
// button and the two actions. Connected and busy shows the ring in place of disconnect, and the
// actions stay visible but disabled, so the card keeps its height. Blocked, used while a backup or
// restore runs for some provider, disables just the two actions: with connected true, busy false
// and blocked true, disconnect can still be clicked.
void CloudProviderTile::setState(bool connected, bool busy, bool blocked) {
    m_connected = connected;
    m_busy = busy;
    m_ring->setVisible(busy);
    m_disconnect->setVisible(!busy && connected);
    m_connect->setVisible(!busy && !connected);
    m_actions->setVisible(connected);
    m_backUp->setEnabled(!busy && !blocked);
    m_restore->setEnabled(!busy && !blocked);
    applyTexts();
}

// Runs both on a language change and from setState, as the status icon, its colour role and its
// text depend on m_connected as well as on the language.
void CloudProviderTile::applyTexts() {
    const auto lTexts = AppLocalizations::of(this);
    const AppLocalizations& l = *lTexts;
    m_statusIcon->setText((m_connected ? icons::checkCircle : icons::radioUnchecked).text());
    const char* role = m_connected ? roles::kAccent : roles::kMuted;
    setRole(m_statusIcon, role);
    setRole(m_statusText, role);
    m_statusText->setText(m_connected ? l.connected() : l.notConnected());
    const std::pair<QPushButton*, QString> labels[] = {{m_connect, l.connect()},
                                                       {m_disconnect, l.disconnect()},
                                                       {m_backUp, l.backUpNow()},
                                                       {m_restore, l.restore()}};
    for (const auto& [button, text] : labels) {
        button->setText(escapedCloudButton(text));
        // The labels are the same on each tile, so the accessible name puts the provider in front
        // to tell them apart. It takes the unescaped text, since a doubled '&' belongs only in the
        // visible label.
        button->setAccessibleName(cloudProviderDisplayName(m_kind) + QStringLiteral(": ") + text);
    }
}

// The dialog keeps its own copy of the entries, and row n of the list always stands for
// m_entries[n]. Sorting or filtering the list widget alone would break that link and return the
// wrong backup.
BackupPickerDialog::BackupPickerDialog(std::vector<CloudBackupEntry> entries, QWidget* parent)
    : QDialog(parent), m_entries(std::move(entries)) {
    setObjectName(QStringLiteral("BackupPickerDialog"));
    setFixedWidth(480);
    auto* title = plainLabel(this, "backupPickerTitle", roles::kTitle);
    title->setWordWrap(true);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("backupPickerList"));
    m_list->setFixedHeight(320);
    m_list->setIconSize(QSize(24, 24));
    auto* cancel = makeButton(this, "backupPickerCancel", roles::kTextButton);
    Column{title, Space{16}, m_list, Space{8}, Row{Stretch{1}, cancel}}.margins(24).spacing(0).attachTo(this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The choice is stored before accept(), because accepting triggers the result callback,
        // which reads chosen(). Activation covers the keyboard, such as Enter on the selected row,
        // while the click handler below lets a single click choose.
        m_chosen = m_entries.at(static_cast<std::size_t>(m_list->row(item)));
        accept();
    });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_chosen = m_entries.at(static_cast<std::size_t>(m_list->row(item)));
        accept();
    });
    bindTexts(this, [this, title, cancel](const AppLocalizations& l) {
        title->setText(l.selectBackupToRestore());
        setWindowTitle(l.selectBackupToRestore());
        cancel->setText(l.cancel());
        // The rows are rebuilt from m_entries for each language, so the old ones must go first;
        // otherwise they would stay in front and the row numbers would no longer match the
        // entries.
        m_list->clear();
        for (const CloudBackupEntry& entry : m_entries) {
            // Passing the list as parent appends the item to it and hands over ownership, so no
            // addItem or delete is needed.
            auto* item = new QListWidgetItem(themedIcon(icons::backup, &ColorScheme::onSurfaceVariant, 24),
                                             entry.name + QLatin1Char('\n') +
                                                 l.backupModifiedAtDate(backupDateText(entry.modified)),
                                             m_list);
            // A screen reader gets the name alone instead of the two-line text with the date.
            item->setData(Qt::AccessibleTextRole, entry.name);
        }
    });
}

CloudBackupScreen::CloudBackupScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_controller(container.read(cloudBackupControllerProvider)),
      m_status(container.read(cloudConnectionStatusProvider)),
      m_settings(container.read(cloudServiceSettingsProvider)) {
    setObjectName(QStringLiteral("CloudBackupScreen"));
    m_appBar = new AppBar;
    m_appBar->setObjectName(QStringLiteral("appBar"));
    QToolButton* back = m_appBar->setBackButton("backButton");
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* navigator = Navigator::of(this)) {
            navigator->pop();
        }
    });

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("cloudBackupContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(12);
    m_loading = new ProgressRing(36, content);
    m_loading->setObjectName(QStringLiteral("cloudStatusLoading"));
    column->addWidget(m_loading, 0, Qt::AlignHCenter);
    m_error = plainLabel(content, "cloudStatusError", roles::kError);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    column->addWidget(m_error);
    m_intro = plainLabel(content, "cloudIntro", roles::kMuted);
    m_intro->setWordWrap(true);
    column->addWidget(m_intro);
    // Tiles are created once, from the settings as they are when the page is built. A provider
    // without a tile here has no entry in m_tiles, and the rest of the screen works only from that
    // map.
    for (CloudProviderType kind : kCloudProviderTypes) {
        if (kind == CloudProviderType::iCloud || !isCloudProviderConfigured(kind, *m_settings)) {
            continue; // iCloud Drive has no interface on this platform
        }
        auto* tile = new CloudProviderTile(kind, content);
        m_tiles[kind] = tile;
        column->addWidget(tile);
        connect(tile, &CloudProviderTile::connectRequested, this,
                [this, kind] { connectCloudProvider(kind); });
        connect(tile, &CloudProviderTile::disconnectRequested, this,
                [this, kind] { disconnectCloudProvider(kind); });
        connect(tile, &CloudProviderTile::backUpRequested, this, [this, kind] { backupToCloud(kind); });
        connect(tile, &CloudProviderTile::restoreRequested, this, [this, kind] { restoreFromCloud(kind); });
    }
    column->addStretch(1);
    fillFormPage(this, m_appBar, content, PanelPlacement::top);

    // Both sources lead to the same full render: the status tells which providers are connected,
    // the controller which are busy.
    connect(m_status.get(), &CloudConnectionStatus::changed, this, &CloudBackupScreen::render);
    connect(m_controller.get(), &CloudBackupController::changed, this, &CloudBackupScreen::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_appBar->setTitle(l.cloudBackup());
        m_intro->setText(l.cloudBackupSubtitle());
        // The error label holds translated text that is set in render(), so a language change has
        // to render again.
        render();
    });
    // The status is asked again each time the page opens.
    m_status->refresh();
    // Draws the state held right now, without waiting for a changed signal, so the page is
    // consistent from its first paint.
    render();
}

CloudBackupScreen::~CloudBackupScreen() = default;

// Returns null for a provider that was given no tile, so callers must check the result.
CloudProviderTile* CloudBackupScreen::tile(CloudProviderType kind) const {
    const auto it = m_tiles.find(kind);
    return it == m_tiles.end() ? nullptr : it->second;
}

// The state is a variant, and each alternative has its own view: the ring while loading, the error
// label after a failed check, the intro and the tiles once there is a map. The tiles are hidden in
// the first two cases and keep their last state until a map arrives.
void CloudBackupScreen::render() {
    const CloudConnectionState& state = m_status->state();
    const auto* map = std::get_if<CloudConnectionMap>(&state);
    const auto* failed = std::get_if<CloudStatusFailed>(&state);
    m_loading->setVisible(std::holds_alternative<CloudStatusLoading>(state));
    m_error->setVisible(failed != nullptr);
    if (failed) {
        m_error->setText(failureText(*AppLocalizations::of(this), failed->failure));
    }
    m_intro->setVisible(map != nullptr);
    for (const auto& [kind, tile] : m_tiles) {
        tile->setVisible(map != nullptr);
        if (map) {
            const auto it = map->find(kind);
            // A provider missing from the map counts as not connected. The last argument is the
            // same for each tile: a backup running on one provider disables the backup and restore
            // buttons of the others too.
            tile->setState(it != map->end() && it->second, m_controller->isBusy(kind),
                           m_controller->backupOrRestoreRunning());
        }
    }
}

// Without a host around the screen the message is dropped silently.
void CloudBackupScreen::showScreenSnackBar(const QString& text, bool error) {
    if (SnackBarHost* host = SnackBarHost::of(this)) {
        error ? host->showError(text, kSnackBarMs) : host->showMessage(text, kSnackBarMs);
    }
}

// Handles two providers apart: iCloud only gets a message, and MEGA signs in through its own
// dialog. The others go through the controller's connectProvider, where a failure is shown and a
// success shows no message, as the tile itself displays the new state.
void CloudBackupScreen::connectCloudProvider(CloudProviderType kind) {
    if (m_controller->isBusy(kind)) {
        return;
    }
    if (kind == CloudProviderType::iCloud) {
        showScreenSnackBar(AppLocalizations::of(this)->iCloudUnavailable());
        return;
    }
    if (kind == CloudProviderType::mega) {
        Navigator* navigator = Navigator::of(this);
        if (navigator == nullptr) {
            return;
        }
        auto* dialog = new MegaLoginDialog(m_container.read(megaClientProvider));
        navigator->openDialog(dialog, boundTo(this, [this](int result) {
                                  if (result == QDialog::Accepted) {
                                      // The dialog was given the MEGA client and signs in without
                                      // the controller, so the controller has to be told that the
                                      // connection changed. A cancelled dialog changes nothing.
                                      m_controller->connectionChanged();
                                  }
                              }));
        return;
    }
    runFor(
        this, m_controller->connectProvider(kind), [] {},
        [this, kind](const Failure& failure) {
            showScreenSnackBar(cloudFailureText(*AppLocalizations::of(this), failure, kind), true);
        });
}

// Asks first and disconnects only on yes. Without a navigator there is no place for the question,
// so nothing happens at all.
void CloudBackupScreen::disconnectCloudProvider(CloudProviderType kind) {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr || m_controller->isBusy(kind)) {
        return;
    }
    const auto lTexts = AppLocalizations::of(this);
    const AppLocalizations& l = *lTexts;
    ConfirmDialog::ask(
        *navigator, l.confirmDisconnectProvider(cloudProviderDisplayName(kind)), l.cloudDisconnectNotice(),
        l.disconnect(), false, boundTo(this, [this, kind](bool yes) {
            if (yes) {
                runFor(
                    this, m_controller->disconnectProvider(kind), [] {}, [](const Failure&) {});
            }
        }));
}

void CloudBackupScreen::backupToCloud(CloudProviderType kind) {
    // Two different guards: the first is about work on this provider, the second about a backup or
    // restore on any of them. The buttons are disabled in the same cases, but the method doesn't
    // rely on that.
    if (m_controller->isBusy(kind) || m_controller->backupOrRestoreRunning()) {
        return;
    }
    // The string that a successful backup delivers is not used; the message names the provider
    // instead.
    runFor(
        this, m_controller->backupToCloud(kind),
        [this, kind](QString) {
            showScreenSnackBar(
                AppLocalizations::of(this)->cloudBackupSavedToProvider(cloudProviderDisplayName(kind)));
        },
        [this, kind](const Failure& failure) {
            const auto lTexts = AppLocalizations::of(this);
            const AppLocalizations& l = *lTexts;
            showScreenSnackBar(l.cloudBackupFailedWithError(cloudFailureText(l, failure, kind)), true);
        });
}

// First step of the restore: it only fetches the list, and the vault stays untouched until
// restoreEntry has its confirmation. An empty list ends here with a message instead of an empty
// dialog.
void CloudBackupScreen::restoreFromCloud(CloudProviderType kind) {
    if (m_controller->isBusy(kind) || m_controller->backupOrRestoreRunning()) {
        return;
    }
    runFor(
        this, m_controller->listBackups(kind),
        [this, kind](std::vector<CloudBackupEntry> entries) {
            if (entries.empty()) {
                showScreenSnackBar(AppLocalizations::of(this)->noBackupsFound());
                return;
            }
            Navigator* navigator = Navigator::of(this);
            if (navigator == nullptr) {
                return;
            }
            auto* picker = new BackupPickerDialog(std::move(entries));
            // Taken before the dialog is handed to the navigator. If the dialog has been deleted
            // by the time the result comes in, this pointer reads as null and the restore stops,
            // where a raw pointer would dangle.
            QPointer<BackupPickerDialog> chosenFrom(picker);
            navigator->openDialog(picker, boundTo(this, [this, chosenFrom, kind](int result) {
                                      if (!chosenFrom || result != QDialog::Accepted ||
                                          !chosenFrom->chosen()) {
                                          return;
                                      }
                                      restoreEntry(kind, *chosenFrom->chosen());
                                  }));
        },
        [this, kind](const Failure& failure) {
            showScreenSnackBar(cloudFailureText(*AppLocalizations::of(this), failure, kind), true);
        });
}

void CloudBackupScreen::restoreEntry(CloudProviderType kind, const CloudBackupEntry& entry) {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        return;
    }
    const auto lTexts = AppLocalizations::of(this);
    const AppLocalizations& l = *lTexts;
    // The entry is a reference into the picker dialog, and the answer to the question comes later,
    // when that dialog may be gone. The id is therefore copied and captured by value.
    const QString id = entry.id;
    ConfirmDialog::ask(*navigator, l.restoreVaultQuestion(), l.restoreReplacesVaultWarning(), l.restore(),
                       true, boundTo(this, [this, kind, id](bool yes) {
                           // Checked again although restoreFromCloud did so at the start: since
                           // then the list was loaded and two dialogs were open, time enough for
                           // other work to have begun.
                           if (!yes || m_controller->isBusy(kind) || m_controller->backupOrRestoreRunning()) {
                               return;
                           }
                           runFor(
                               this, m_controller->restoreFromCloud(kind, id, this),
                               [this](bool restored) {
                                   // A false result is neither success nor failure, and the screen
                                   // stays quiet about it.
                                   if (restored) {
                                       showScreenSnackBar(AppLocalizations::of(this)->vaultRestoredUnlock());
                                   }
                               },
                               [this, kind](const Failure& failure) {
                                   const auto tTexts = AppLocalizations::of(this);
                                   const AppLocalizations& t = *tTexts;
                                   showScreenSnackBar(
                                       t.cloudBackupFailedWithError(cloudFailureText(t, failure, kind)),
                                       true);
                               });
                       }));
}

} // namespace kelvory
