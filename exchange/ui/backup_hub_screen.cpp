/*
 * Shows the local vault's section of the settings page and turns its tiles into actions. A click
 * starts a task on BackupHubController, whose changed signal leads back to render, so busy marks
 * and progress come from the controller and not from the click handlers. Actions that need a
 * server go through withServerSession, which first checks for an address, then opens a session,
 * and only then runs the action. The current VaultMode decides whether the section is visible at
 * all. Results and failures end up in the snack bar.
 */
#include "exchange/ui/backup_hub_screen.h"

#include "exchange/backup/backup_hub_controller.h"
#include "exchange/ui/file_dialogs.h"
#include "exchange/ui/restore_failure_text.h"

#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/settings_tile.h"
#include "l10n/app_localizations.h"
#include "l10n/failure_text.h"

#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/log.h"
#include "platform/run_for.h"
#include "session/server/server_config.h"
#include "session/vault_mode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kelvory {

namespace {

// The hub's glyphs of the Material Icons font beyond the kit's named ones.
constexpr IconGlyph kBackupTableGlyph{0xef43};

// Tells failures that need no message from those to report. cancelCode is the caller's own code,
// such as "backup_cancelled" or "restore_cancelled"; the busy code is silent for both.
bool isSilent(const Failure& failure, const QString& cancelCode) {
    // A dismissed dialog is the user's choice; a tap while another action runs does nothing.
    return failure.code == cancelCode || failure.code == QLatin1String("backup_hub_busy");
}

} // namespace

BackupHubScreen::BackupHubScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_controller(container.read(backupHubControllerProvider)) {
    setObjectName(QStringLiteral("BackupHubScreen"));
    auto* column = new QVBoxLayout(this);
    // The settings page gives this section no gap of its own, so a hidden hub leaves none.
    column->setContentsMargins(0, 24, 0, 0);
    column->setSpacing(0);
    auto* header = new SectionHeader(icons::lock, QString(), this);
    header->setObjectName(QStringLiteral("backupHubHeader"));
    column->addWidget(header);

    auto* tiles = new QFrame(this);
    tiles->setObjectName(QStringLiteral("backupHubCard"));
    tiles->setProperty(roles::kProperty, roles::kCard);
    auto* list = new QVBoxLayout(tiles);
    list->setContentsMargins(0, 4, 0, 4);
    list->setSpacing(0);
    m_backup = new SettingsTile(icons::backup, "backupTile", tiles);
    m_restore = new SettingsTile(icons::restore, "restoreTile", tiles);
    m_cloud = new SettingsTile(kBackupTableGlyph, "cloudBackupTile", tiles);
    m_migrate = new SettingsTile(icons::cloudUpload, "migrateTile", tiles);
    m_secrets = new SettingsTile(icons::terminal, "secretsManagerTile", tiles);
    m_switch = new SettingsTile(icons::cloud, "switchToServerTile", tiles);
    bool first = true;
    // The divider goes in before each tile but the first, so six tiles get five dividers and none
    // at the edges.
    for (SettingsTile* tile : {m_backup, m_restore, m_cloud, m_migrate, m_secrets, m_switch}) {
        if (!first) {
            list->addWidget(makeDivider(tiles));
        }
        first = false;
        list->addWidget(tile);
    }
    column->addWidget(tiles);

    m_serverHint = new QWidget(this);
    m_serverHint->setObjectName(QStringLiteral("serverHint"));
    auto* hintHolder = new QVBoxLayout(m_serverHint);
    // The gap above the notice belongs to the holder, so hiding m_serverHint takes the gap away
    // with it.
    hintHolder->setContentsMargins(0, 12, 0, 0);
    auto* hint = new QFrame(m_serverHint);
    setRole(hint, roles::kTintedNotice);
    hint->setProperty(roles::kToneProperty, roles::kTonePrimary);
    hintHolder->addWidget(hint);
    auto* hintRow = new QHBoxLayout(hint);
    hintRow->setContentsMargins(16, 12, 12, 12);
    hintRow->setSpacing(12);
    hintRow->addWidget(makeIconLabel(icons::info, 20, hint, roles::kAccent), 0, Qt::AlignVCenter);
    m_serverHintText = plainLabel(hint, "serverHintText");
    m_serverHintText->setWordWrap(true);
    hintRow->addWidget(m_serverHintText, 1);
    m_serverSetup = new QPushButton(hint);
    m_serverSetup->setObjectName(QStringLiteral("serverSetupButton"));
    setRole(m_serverSetup, roles::kTextButton);
    // An auto-default button inside a dialog can be pressed by the Return key; this one should
    // react to a deliberate click.
    m_serverSetup->setAutoDefault(false);
    hintRow->addWidget(m_serverSetup, 0, Qt::AlignVCenter);
    // Stays hidden until showSetUpServerHint, which runs when an action finds no server address.
    m_serverHint->hide();
    column->addWidget(m_serverHint);

    // The callback writes to the hint's labels and, through render, to the six tiles, so it is
    // bound after all of them exist.
    bindTexts(this, [this, header](const AppLocalizations& l) {
        header->setTitle(l.localVault());
        m_serverHintText->setText(l.migrationNoServer());
        // A button takes a single ampersand for a shortcut mark: "Server & sync" has to be passed
        // as "Server && sync" to show one. The accessible name is not parsed that way and gets the
        // plain text.
        m_serverSetup->setText(QString(l.serverSetup()).replace(QLatin1Char('&'), QStringLiteral("&&")));
        m_serverSetup->setAccessibleName(l.serverSetup());
        render();
    });
    connect(m_serverSetup, &QPushButton::clicked, this, &BackupHubScreen::openServerSetup);
    // A server can be set up elsewhere while the hint is showing, so each change of the
    // configuration rechecks it.
    connect(m_container.read(ServerConfigProvider).get(), &ServerConfigNotifier::changed, this,
            &BackupHubScreen::checkServerHint);
    connect(m_controller.get(), &BackupHubController::changed, this, &BackupHubScreen::render);
    connect(m_backup, &SettingsTile::clicked, this, &BackupHubScreen::createStandaloneBackup);
    connect(m_restore, &SettingsTile::clicked, this, &BackupHubScreen::restoreStandaloneBackup);
    connect(m_cloud, &SettingsTile::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->push(CloudBackupRoute{});
        }
    });
    connect(m_migrate, &SettingsTile::clicked, this, &BackupHubScreen::migrateStandaloneVaultToServer);
    connect(m_switch, &SettingsTile::clicked, this, &BackupHubScreen::switchVaultModeToServer);
    connect(m_secrets, &SettingsTile::clicked, this, &BackupHubScreen::openSecretsManager);

    // The provider may hand out a different VaultMode object later; the loaded signal then has to
    // be taken from the new one. The calls after this block cover the mode that is current now.
    m_modeSubscription = m_container.listen(vaultModeProvider, [this](std::shared_ptr<VaultMode> mode) {
        watchVaultMode(mode);
        applyVaultMode();
    });
    watchVaultMode(m_container.read(vaultModeProvider));
    applyVaultMode();
    render();
}

BackupHubScreen::~BackupHubScreen() = default;

void BackupHubScreen::watchVaultMode(const std::shared_ptr<VaultMode>& mode) {
    // Drops the link to the previous mode object, so its loaded signal no longer reaches this
    // screen and a repeated call does not connect twice. On the first call there is nothing to
    // drop, which Qt accepts.
    disconnect(m_modeConnection);
    m_modeConnection = connect(mode.get(), &VaultMode::loaded, this, &BackupHubScreen::applyVaultMode);
}

void BackupHubScreen::applyVaultMode() {
    // Loading reads as "not standalone": the section appears once the mode is known.
    setHidden(!m_container.read(vaultModeProvider)->isStandalone());
}

// Brings the tiles in line with the controller's state and the current language. It can run at any
// time after construction and as often as needed, because it sets every text and flag from
// scratch.
void BackupHubScreen::render() {
    const auto lTexts = AppLocalizations::of(this);
    const AppLocalizations& l = *lTexts;
    const HubActivity activity = m_controller->activity();
    const bool busy = m_controller->busy();
    const std::optional<int> migrated = m_controller->migrationProgress();
    m_backup->setTexts(l.backupVault());
    m_restore->setTexts(l.restoreVault());
    m_cloud->setTexts(l.cloudBackup());
    // The subtitle carries the running count while a migration reports one and is empty otherwise,
    // which also clears the last count afterwards.
    m_migrate->setTexts(l.migrateToServerLabel(), migrated ? l.migratingItemsCount(*migrated) : QString());
    m_secrets->setTexts(l.secretsManager(), l.secretsManagerSubtitle());
    m_switch->setTexts(l.switchToServerMode());
    m_backup->setBusy(activity == HubActivity::backingUp);
    m_restore->setBusy(activity == HubActivity::restoring);
    // The controller can be busy without naming an activity, and that time is shown on the migrate
    // tile. Busy with backingUp marks just the backup tile; busy with idle marks this one.
    m_migrate->setBusy(activity == HubActivity::migrating || (busy && activity == HubActivity::idle));
    // Backup, restore and migration read or replace the one vault file: one at a time.
    for (SettingsTile* tile : {m_backup, m_restore, m_migrate}) {
        // The cloud, Secrets Manager and server mode tiles are not in this list and stay usable
        // during a backup, restore or migration.
        tile->setEnabled(!busy);
    }
}

void BackupHubScreen::showSnack(const QString& text, bool error) {
    // Without a host above this widget the text is dropped, so callers need no check of their own.
    if (SnackBarHost* host = SnackBarHost::of(this)) {
        error ? host->showError(text, kSnackBarMs) : host->showMessage(text, kSnackBarMs);
    }
}

void BackupHubScreen::closeSettings() {
    Navigator* navigator = Navigator::of(this);
    // Without a navigator there is no page to close.
    if (navigator == nullptr) {
        return;
    }
    // The settings page is the page this section sits in.
    for (QWidget* w = this; w != nullptr; w = w->parentWidget()) {
        // The pop happens only if the page on top contains this section. If another page has been
        // opened over the settings in the meantime, the climb reaches the top without a match and
        // that page stays.
        if (w == navigator->currentPage()) {
            navigator->pop();
            return;
        }
    }
}

void BackupHubScreen::createStandaloneBackup() {
    // The tile is disabled while the controller is busy; this check also covers calls that do not
    // come from the tile.
    if (m_controller->busy()) {
        return;
    }
    runFor(
        this, m_controller->createStandaloneBackup(),
        [this](QString path) { showSnack(AppLocalizations::of(this)->backupSavedToPath(path), false); },
        [this](const Failure& failure) {
            // Dismissing the save dialog arrives as a failure with this code, not as an empty
            // path, and so has to be filtered here.
            if (!isSilent(failure, QStringLiteral("backup_cancelled"))) {
                const auto lTexts = AppLocalizations::of(this);
                const AppLocalizations& l = *lTexts;
                showSnack(l.backupFailedWithError(failureText(l, failure)), true);
            }
        });
}

// Restores in three steps: the user confirms, picks a file, and the controller replaces the vault.
// Each step starts in the callback of the one before, and the busy state is tested again at each,
// because another action may begin while a dialog is open.
void BackupHubScreen::restoreStandaloneBackup() {
    Navigator* navigator = Navigator::of(this);
    if (m_controller->busy() || navigator == nullptr) {
        return;
    }
    const auto lTexts = AppLocalizations::of(this);
    const AppLocalizations& l = *lTexts;
    ConfirmDialog::ask(
        *navigator, l.restoreVaultConfirmTitle(), l.restoreReplacesVault(), l.restore(), true,
        boundTo(this, [this](bool yes) {
            // The answer can come long after the question, so the check made before asking no
            // longer holds.
            if (!yes || m_controller->busy()) {
                return;
            }
            const auto dialog = m_container.read(openFileDialogProvider);
            const QPointer<QWidget> context(this);
            auto pick = dialog->chooseOpenPath(context, kSelectVaultBackupTitle, {kVaultBackupExtension});
            runFor(
                this, std::move(pick),
                [this](std::optional<QString> path) {
                    if (!path || path->isEmpty() || m_controller->busy()) {
                        return; // a dismissed dialog restores nothing and says nothing
                    }
                    runFor(
                        this, m_controller->restoreStandaloneBackup(*path, this),
                        [this](bool restored) {
                            // A result of false is not a failure; it passes without a message.
                            if (restored) {
                                showSnack(AppLocalizations::of(this)->vaultRestoredUnlock(), false);
                            }
                        },
                        [this](const Failure& failure) {
                            if (!isSilent(failure, QStringLiteral("restore_cancelled"))) {
                                const auto tTexts = AppLocalizations::of(this);
                                const AppLocalizations& t = *tTexts;
                                showSnack(t.restoreFailedWithError(restoreFailureText(t, failure)), true);
                            }
                        });
                },
                [this](const Failure& failure) {
                    // Reached when the file dialog itself fails. A dismissed one takes the success
                    // branch with no path, so here the failure is always reported.
                    const auto tTexts = AppLocalizations::of(this);
                    const AppLocalizations& t = *tTexts;
                    showSnack(t.restoreFailedWithError(restoreFailureText(t, failure)), true);
                });
        }));
}

// Points the user to the server setup in two places: the hint on the page, scrolled into view, and
// a snack bar with a button leading to the same route.
void BackupHubScreen::showSetUpServerHint() {
    // The snack bar goes after a while; the hint stays on the page until a server is set.
    m_serverHint->show();
    // The hub does not know how deep it sits in the page, so it climbs to the nearest scroll area
    // that has content. Without one the hint is shown but nothing scrolls.
    for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up); area != nullptr && area->widget() != nullptr) {
            // The hint was shown just now and has no final position yet. Activating the layout
            // computes it at once; otherwise ensureWidgetVisible would work with the old geometry.
            area->widget()->layout()->activate();
            area->ensureWidgetVisible(m_serverHint, 0, 24);
            break;
        }
    }
    const auto lTexts = AppLocalizations::of(this);
    const AppLocalizations& l = *lTexts;
    SnackBarHost* host = SnackBarHost::of(this);
    // The hint on the page is already visible by now, so a missing host costs just the snack bar.
    if (host == nullptr) {
        return;
    }
    host->showMessage(l.migrationNoServer(), kSnackBarMs,
                      SnackBarAction{l.serverSetup(), boundTo(this, [this] { openServerSetup(); })});
}

void BackupHubScreen::openServerSetup() {
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(ServerSetupRoute{});
    }
}

void BackupHubScreen::checkServerHint() {
    // isHidden looks at the hint's own flag, so a hint on a page covered by another still counts
    // as showing and is rechecked, which isVisible would miss. When it is hidden, the controller
    // need not be asked.
    if (m_serverHint->isHidden()) {
        return;
    }
    runFor(
        this, m_controller->hasServerAddress(),
        [this](bool configured) {
            // A configuration change does not prove that an address is set now, so the hint goes
            // only on a confirmed yes. A failed check leaves it in place.
            if (configured) {
                m_serverHint->hide();
            }
        },
        [](const Failure&) {});
}

// Runs then only after an address is known and a session is open. A missing address leads to the
// setup hint, a session that was not opened ends without a message, and a failure while opening
// one is shown. The caller's own preconditions may have changed by the time then runs.
void BackupHubScreen::withServerSession(ServerSignInPurpose purpose, std::function<void()> then) {
    runFor(
        this, m_controller->hasServerAddress(),
        [this, purpose, then = std::move(then)](bool configured) mutable {
            if (!configured) {
                showSetUpServerHint();
                return;
            }
            // An address exists, so a hint left over from an earlier attempt no longer applies.
            m_serverHint->hide();
            // The sign-in page, when one is needed, says what it is for.
            setServerSignInPurpose(this, purpose);
            // The enclosing lambda is mutable so that then can be moved on into the next callback;
            // in a const one the move would quietly copy.
            runFor(
                this, m_controller->openServerSession(QPointer<QObject>(this)),
                [then = std::move(then)](bool open) {
                    if (open) {
                        then();
                    }
                },
                [this](const Failure& failure) {
                    showSnack(failureText(*AppLocalizations::of(this), failure), true);
                });
        },
        [](const Failure&) {});
}

// Moves the local vault to the server in the order session, confirmation, migration. Since the
// session is opened before the question, a refusal has to close it again.
void BackupHubScreen::migrateStandaloneVaultToServer() {
    if (m_controller->busy()) {
        return;
    }
    withServerSession(ServerSignInPurpose::migration, [this] {
        const auto lTexts = AppLocalizations::of(this);
        const AppLocalizations& l = *lTexts;
        Navigator* navigator = Navigator::of(this);
        if (navigator == nullptr) {
            return;
        }
        // The callback below holds the controller itself, not the screen, so the session can still
        // be ended when the screen no longer exists.
        const std::shared_ptr<BackupHubController> controller = m_controller;
        // Declined (or the screen gone meanwhile): a session signed in for the migration goes with it.
        const auto endSession = [controller](bool) {
            // The task is tied to the controller for the same reason: bound to this widget, it
            // would depend on a screen that may be gone.
            runFor(controller.get(), controller->endServerSession(), QStringLiteral("BackupHub"));
        };
        // endSession is handed over for two cases: the inner callback calls it on a no or a busy
        // controller, and boundTo receives it for the screen being gone. Its bool parameter is
        // unused and is there to fit the dialog's callback.
        ConfirmDialog::ask(
            *navigator, l.migrateToServerQuestion(), l.migrationDescription(), l.migrate(), false,
            boundTo(
                this,
                [this, endSession](bool yes) {
                    // A yes also ends the session if another action has started meanwhile, because
                    // no migration will follow that could use it.
                    if (!yes || m_controller->busy()) {
                        endSession(yes);
                        return;
                    }
                    runFor(
                        this, m_controller->migrateStandaloneVaultToServer(),
                        [this] {
                            const auto tTexts = AppLocalizations::of(this);
                            // With 0 items already there the plain completion text is shown; with
                            // 3, the text that names those 3.
                            const int alreadyThere = m_controller->migrationItemsAlreadyThere();
                            showSnack(alreadyThere > 0 ? tTexts->migrationCompleteAlreadyThere(alreadyThere)
                                                       : tTexts->migrationComplete(),
                                      false);
                            closeSettings();
                        },
                        [this](const Failure& failure) {
                            const auto tTexts = AppLocalizations::of(this);
                            const AppLocalizations& t = *tTexts;
                            const QString error = failureText(t, failure);
                            // What selects the message is whether a count exists, not its size: a
                            // count of 0 still uses the text that names the items on the server.
                            const std::optional<int> onServer = m_controller->migrationItemsOnServer();
                            showSnack(onServer ? t.migrationFailedItemsOnServer(error, *onServer)
                                               : t.migrationFailedWithError(error),
                                      true);
                        });
                },
                endSession));
    });
}

// Opens the Secrets Manager page over a server session and ties the session's end to the page:
// immediately if no page comes up, otherwise when the page is destroyed.
void BackupHubScreen::openSecretsManager() {
    withServerSession(ServerSignInPurpose::secretsManager, [this] {
        Navigator* navigator = Navigator::of(this);
        if (navigator == nullptr) {
            return;
        }
        QWidget* page = nullptr;
        // The Secrets Manager's page registers itself under this route.
        try {
            // A push that throws leaves page null, so the failure takes the same way out as a push
            // that returns no page.
            page = navigator->push(SecretsManagerRoute{});
        } catch (const AppError& e) {
            logLine(QStringLiteral("BackupHub"), e.message());
        }
        // A session signed in for the page ends when it closes (the hub may be gone by then).
        const std::shared_ptr<BackupHubController> controller = m_controller;
        const auto end = [controller] {
            runFor(controller.get(), controller->endServerSession(), QStringLiteral("BackupHub"));
        };
        // Nothing will ever be destroyed to trigger the end, so the session is closed here.
        if (page == nullptr) {
            end();
            return;
        }
        // The controller is the context object because a connection bound to this widget would
        // vanish with the hub and leave the session open. The lambda's shared pointer keeps the
        // controller alive until the page is gone.
        connect(page, &QObject::destroyed, controller.get(), end);
    });
}

void BackupHubScreen::switchVaultModeToServer() {
    // Needs no server session beforehand, unlike migration. On success the settings page closes;
    // on failure it stays open and the reason is shown.
    runFor(
        this, m_controller->switchVaultModeToServer(), [this] { closeSettings(); },
        [this](const Failure& failure) {
            showSnack(failureText(*AppLocalizations::of(this), failure), true);
        });
}

} // namespace kelvory
