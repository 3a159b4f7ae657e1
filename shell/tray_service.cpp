/*
 * Runs the tray icon and its context menu. Showing favourites or the locked state stores the data,
 * menuLayout() writes it down as lines of text, and rebuildMenu() turns those lines into actions
 * only when they differ from the last ones. An action carries just a key; onMenuItemClick() reads
 * the key and, for a copy, copyFromFavourite() looks the login up again in m_favourites. A
 * non-null m_icon is the mark of being initialised, and the menu setters return early without it.
 */
#include "shell/tray_service.h"

#include "kit/assets.h"
#include "l10n/app_localizations.h"

#include "core/clipboard_service.h"
#include "platform/async.h"
#include "platform/log.h"
#include "platform/run_for.h"
#include "session/auth/reprompt_controller.h"
#include "session/vault/vault_state.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

namespace kelvory {

namespace {

const QString kTrayTag = QStringLiteral("TrayService");
// menuLayout() builds keys with these prefixes and onMenuItemClick() cuts them off again to get
// the item id, so both sides must keep using the same constants.
const QString kCopyUserPrefix = QStringLiteral("copy_user_");
const QString kCopyPassPrefix = QStringLiteral("copy_pass_");

// Menus read "&" as a shortcut marker; an item's name is shown as typed.
QString menuText(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A missing text and an empty one both count as nothing to copy.
bool hasText(const OptText& text) {
    return text && !text->isEmpty();
}

} // namespace

TrayMenuLabels buildTrayMenuLabels(const AppLocalizations& l) {
    // The names must stay in the order in which the struct declares them. A field left out here
    // would silently keep its English default.
    return {.open = l.trayOpenApp(),
            .lock = l.lockVaultLabel(),
            .quit = l.trayQuit(),
            .copyUsername = l.trayCopyUsername(),
            .copyPassword = l.trayCopyPassword(),
            .noFavorites = l.trayNoFavorites()};
}

void showAndFocusWindow(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    // show() alone would leave a minimised window minimised.
    if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
}

bool isTrayFavourite(const VaultItem& item) {
    return item.favorite && !item.deletedDate && item.type == CipherType::login;
}

QList<VaultItem> loadedItemList(const VaultLoadedState& state) {
    QList<VaultItem> items;
    items.reserve(state.entries.size());
    for (const VaultItemSummary& entry : state.entries) {
        if (const VaultItem* item = state.items.find(entry.id)) {
            items.append(*item);
        }
    }
    return items;
}

TrayService::TrayService(ProviderContainer& container) : m_container(container) {}

TrayService::~TrayService() {
    destroy();
}

// The lock action and the window are replaced on every call, even when the icon already exists.
void TrayService::init(std::function<void()> lockAction, QWidget* window) {
    m_lockAction = std::move(lockAction);
    m_window = window;
    if (m_icon != nullptr) {
        return;
    }
    const QString path = assetRoot() + QStringLiteral("/assets/icon/app_icon.png");
    const QIcon image(path);
    // An icon made from a file name can be non-null although the file is missing, so the file
    // itself is checked too. On failure m_icon stays null, which keeps the menu setters and
    // destroy() without effect.
    if (!QFileInfo(path).isFile() || image.isNull()) {
        logLine(kTrayTag, QStringLiteral("init failed: no icon at ") + path);
        return;
    }
    m_icon = new QSystemTrayIcon(image, this);
    m_icon->setObjectName(QStringLiteral("trayIcon"));
    m_icon->setToolTip(QStringLiteral("Kelvory"));
    // The secondary button opens the context menu by itself; releases do nothing.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            showWindow();
        }
    });
    // Must follow the creation of m_icon, since rebuildMenu() returns without it. After a
    // destroy() this builds the menu from the favourites, lock state and labels that were kept.
    rebuildMenu();
    m_icon->show();
}

void TrayService::showFavourites(const QList<VaultItem>& items, TrayMenuLabels labels) {
    if (!isInitialised()) {
        return;
    }
    QList<VaultItem> favourites;
    for (const VaultItem& item : items) {
        // Stops at the limit, so of ten matching logins the first eight in the given order are
        // kept.
        if (favourites.size() == kMaxFavourites) {
            break;
        }
        if (isTrayFavourite(item)) {
            favourites.append(item);
        }
    }
    m_favourites = std::move(favourites);
    m_locked = false;
    m_labels = std::move(labels);
    rebuildMenu();
}

void TrayService::showLocked(TrayMenuLabels labels) {
    if (!isInitialised()) {
        return;
    }
    m_locked = true;
    // Drops the copied logins, passwords included, so a copy click that arrives after the lock
    // finds no item.
    m_favourites.clear();
    m_labels = std::move(labels);
    rebuildMenu();
}

QAction* TrayService::addEntry(QMenu* menu, const QString& key, const QString& label) {
    QAction* action = menu->addAction(menuText(label));
    action->setObjectName(key);
    connect(action, &QAction::triggered, this, [this, key] { onMenuItemClick(key); });
    return action;
}

// With one favourite, id 42, named Mail and having only a user name, the keys are open, a
// separator, item_42, copy_user_42 with a leading blank, a separator, lock, a separator, quit.
// When locked, only open, two separators and quit remain.
QStringList TrayService::menuLayout() const {
    QStringList layout{QStringLiteral("open\t") + m_labels.open, QStringLiteral("-")};
    if (!m_locked) {
        if (m_favourites.isEmpty()) {
            layout << QStringLiteral("no_favorites\t") + m_labels.noFavorites;
        }
        for (const VaultItem& item : m_favourites) {
            const bool user = item.login && hasText(item.login->username);
            const bool pass = item.login && hasText(item.login->password);
            if (!user && !pass) {
                continue;
            }
            layout << QStringLiteral("item_") + item.id + QLatin1Char('\t') + item.name;
            if (user) {
                layout << QStringLiteral(" ") + kCopyUserPrefix + item.id + QLatin1Char('\t') +
                              m_labels.copyUsername;
            }
            if (pass) {
                layout << QStringLiteral(" ") + kCopyPassPrefix + item.id + QLatin1Char('\t') +
                              m_labels.copyPassword;
            }
        }
        layout << QStringLiteral("-") << QStringLiteral("lock\t") + m_labels.lock;
    }
    layout << QStringLiteral("-") << QStringLiteral("quit\t") + m_labels.quit;
    return layout;
}

void TrayService::rebuildMenu() {
    if (!isInitialised()) {
        return;
    }
    // The vault state changes often (selection, background decryption); a menu that would look
    // the same is kept, so one the user has open does not vanish under the pointer.
    const QStringList layout = menuLayout();
    // Labels and item names are part of the lines, so a change of language or name rebuilds the
    // menu. A changed password does not, and need not: the kept action holds only the key, and the
    // copy reads the current m_favourites.
    if (m_menu != nullptr && layout == m_layout) {
        return;
    }
    m_layout = layout;
    // Has no parent, and the tray icon does not take ownership of its context menu, so this class
    // must delete it, here on replacement and in destroy().
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("trayMenu"));
    // Separators stay as laid out, also two in a row.
    menu->setSeparatorsCollapsible(false);
    // The submenu of the latest item_ line; the indented lines after it go in there, so the order
    // of the layout matters.
    QMenu* sub = nullptr;
    for (const QString& line : layout) {
        if (line == QLatin1String("-")) {
            menu->addSeparator();
            continue;
        }
        const bool inner = line.startsWith(QLatin1Char(' '));
        // The first tab ends the key, so a tab inside an item's name stays in the label. Trimming
        // then removes the blank that marks a submenu entry.
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        const QString key = line.left(tab).trimmed();
        const QString label = line.mid(tab + 1);
        if (inner && sub != nullptr) {
            addEntry(sub, key, label);
        } else if (key.startsWith(QLatin1String("item_"))) {
            sub = menu->addMenu(menuText(label));
            sub->setObjectName(key);
            sub->menuAction()->setObjectName(key);
        } else {
            // The no_favorites entry is only a notice, so it is greyed out and cannot be clicked.
            addEntry(menu, key, label)->setEnabled(key != QLatin1String("no_favorites"));
        }
    }
    // The icon gets the new menu before the old one is scheduled for deletion, so it never points
    // to a deleted menu.
    m_icon->setContextMenu(menu);
    // The click that caused this rebuild may still be running inside the old menu.
    if (m_menu != nullptr) {
        m_menu->deleteLater();
    }
    m_menu = menu;
    emit menuRebuilt();
}

void TrayService::onMenuItemClick(const QString& key) {
    if (key == QLatin1String("open")) {
        showWindow();
    } else if (key == QLatin1String("lock")) {
        if (m_lockAction) {
            m_lockAction();
        }
        showWindow();
    } else if (key == QLatin1String("quit")) {
        if (m_window) {
            m_window->close();
        }
        // Closing the window need not end the program by itself, so the event loop is told to quit
        // as well.
        QCoreApplication::quit();
    } else if (key.startsWith(kCopyUserPrefix)) {
        // Cuts the prefix off: "copy_user_42" leaves the id "42". A key that matches no branch
        // does nothing.
        runFor(this, copyFromFavourite(key.mid(kCopyUserPrefix.size()), false), kTrayTag);
    } else if (key.startsWith(kCopyPassPrefix)) {
        runFor(this, copyFromFavourite(key.mid(kCopyPassPrefix.size()), true), kTrayTag);
    }
}

// The id is taken by value because the coroutine can outlive the caller's string. An item gone
// since the menu was built ends the copy quietly.
QCoro::Task<> TrayService::copyFromFavourite(QString id, bool password) {
    const auto found = std::find_if(m_favourites.cbegin(), m_favourites.cend(),
                                    [&id](const VaultItem& item) { return item.id == id; });
    if (found == m_favourites.cend() || !found->login) {
        co_return;
    }
    const OptText value = password ? found->login->password : found->login->username;
    if (!hasText(value)) {
        co_return;
    }
    // Copied before any wait: while the question is open, m_favourites may be replaced, which
    // would leave found dangling.
    const QString text = *value;
    if (isRepromptProtected(found->reprompt)) {
        // The question needs the window it is asked over.
        showWindow();
        const Steps step(this);
        const auto reprompt = m_container.read(RepromptProvider);
        const bool verified = co_await step(reprompt->verifyUserFor(found->reprompt, m_window.data()));
        // A lock while the question was open takes the favourites with it.
        if (!verified || m_locked) {
            co_return;
        }
    }
    const auto clipboard = m_container.read(clipboardServiceProvider);
    co_await clipboard->copyWithAutoClear(text);
}

void TrayService::showWindow() {
    showAndFocusWindow(m_window.data());
}

// A second call returns at once, so the destructor may run it after an explicit destroy(). The
// icon goes immediately, which makes isInitialised() false right away, while the menu is deleted
// later because one of its clicks may still be running.
void TrayService::destroy() {
    if (m_icon == nullptr) {
        return;
    }
    m_icon->hide();
    m_icon->setContextMenu(nullptr);
    delete m_icon;
    m_icon = nullptr;
    if (m_menu != nullptr) {
        m_menu->deleteLater();
        m_menu = nullptr;
    }
    m_layout.clear();
}

// The service keeps a reference to the container it is made from, so it must not be used after
// that container is gone.
const Provider<TrayService> trayServiceProvider{
    "trayServiceProvider", [](ProviderContainer& c) { return std::make_shared<TrayService>(c); }};

} // namespace kelvory
