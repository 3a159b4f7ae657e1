#pragma once

#include "shell/vault/vault_style.h"

#include "shell/kit/snack_bar_host.h"
#include "shell/l10n/app_localizations.h"

#include "platform/async.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <exception>
#include <functional>

namespace kelvory {

// Runs a vault action started from a widget. A failure shows as the 4 s error snack bar of the
// widget's window while the widget is still shown (a result for a closed screen is dropped);
// done runs afterwards either way, while the widget lives. Every screen of the vault home
// reports its failures through here.
inline QCoro::Task<> runVaultAction(QPointer<QWidget> owner, QCoro::Task<> action,
                                    std::function<void(bool ok)> done = {}) {
    bool ok = true;
    QString message;
    try {
        co_await std::move(action);
    } catch (const std::exception& e) {
        ok = false;
        if (owner) {
            message = vaultActionErrorText(e, *AppLocalizations::of(owner));
        }
    }
    if (!owner) {
        co_return;
    }
    if (!ok) {
        if (auto* host = SnackBarHost::of(owner); host && owner->isVisible()) {
            host->showError(message, kSnackBarMs);
        }
    }
    if (done) {
        done(ok);
    }
}

inline void startVaultAction(QWidget* owner, QCoro::Task<> action, std::function<void(bool ok)> done = {}) {
    fireAndForget(runVaultAction(QPointer<QWidget>(owner), std::move(action), std::move(done)),
                  QStringLiteral("VaultHome"));
}

} // namespace kelvory
