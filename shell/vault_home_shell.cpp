#include "shell/vault_home_shell.h"

#include "shell/home_shortcuts.h"
#include "shell/page_slot.h"
#include "shell/routes.h"
#include "shell/vault/new_item_chooser.h"

#include "kit/navigator.h"
#include "kit/widgets/screen_background.h"

#include "platform/run_for.h"
#include "session/auth/activity_tracker.h"
#include "session/auth/lock_notifier.h"
#include "session/vault/vault_notifier.h"

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvory {

namespace {
// A failure, even of making the vault state, ends up in the log line of the runFor that starts it.
QCoro::Task<> loadVaultOf(ProviderContainer& container) {
    const auto vault = container.read(VaultStateProvider);
    co_await vault->loadOnceAfterUnlock(VaultNotifier::LoadStarter::home);
}
} // namespace

VaultHomeShell::VaultHomeShell(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_search(new SearchController(this)), m_content(new QWidget),
      m_stack(new QStackedLayout(m_content)) {
    setObjectName(QStringLiteral("vaultHomeShell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenBackground(m_content, this));
    // Presses anywhere inside the home count, also on widgets that handle them themselves.
    qApp->installEventFilter(this);
    m_shortcuts = new HomeShortcuts(container, m_search, this, [this] { showNewItemTypeChooser(); });
}

void VaultHomeShell::showNewItemTypeChooser() {
    kelvory::showNewItemTypeChooser(this, m_container.read(routeRegistryProvider));
}

VaultHomeShell::~VaultHomeShell() {
    qApp->removeEventFilter(this);
}

bool VaultHomeShell::eventFilter(QObject* watched, QEvent* event) {
    if (isUserPress(event->type())) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == this || isAncestorOf(widget))) {
            m_container.read(LockStateProvider)->onUserActivity();
        }
    }
    return false;
}

void VaultHomeShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The shortcuts answer without a first click: the home takes the focus when it is shown,
    // unless something inside it already has it.
    if (QWidget* focus = QApplication::focusWidget(); focus == nullptr || !isAncestorOf(focus)) {
        setFocus(Qt::OtherFocusReason);
    }
    if (m_loadStarted) {
        return;
    }
    m_loadStarted = true;
    // After the first frame in which the home is shown, once per home.
    QTimer::singleShot(0, this,
                       [this] { runFor(this, loadVaultOf(m_container), QStringLiteral("VaultHomeShell")); });
}

void VaultHomeShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    chooseLayout(event->size().width());
}

void VaultHomeShell::chooseLayout(int width) {
    const bool wide = width >= kWideLayoutMinWidth;
    if (m_layoutChosen && wide == m_wide) {
        return;
    }
    m_layoutChosen = true;
    m_wide = wide;
    const auto routes = m_container.read(routeRegistryProvider);
    QWidget* page = wide ? routes->create(VaultWideLayoutRoute{.searchController = m_search}, m_content)
                         : routes->create(VaultNarrowLayoutRoute{.searchController = m_search}, m_content);
    replacePage(*m_stack, m_layoutPage, page);
}

} // namespace kelvory
