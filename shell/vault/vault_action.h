#pragma once

#include "shell/vault/vault_style.h"

#include "shell/kit/snack_bar_host.h"
#include "shell/l10n/app_localizations.h"

#include "platform/failure.h"
#include "platform/run_for.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>

namespace kelvory {

// Runs a vault action started from a widget. A failure shows as the 4 s error snack bar of the
// widget's window while the widget is still shown (a result for a closed screen is dropped);
// done runs afterwards either way, while the widget lives. Every screen of the vault home
// reports its failures through here.
inline void startVaultAction(QWidget* owner, QCoro::Task<> action, std::function<void(bool ok)> done = {}) {
    QPointer<QWidget> guard(owner);
    runFor(
        owner, std::move(action),
        [done] {
            if (done) {
                done(true);
            }
        },
        [guard, done](const Failure& failure) {
            if (auto* host = SnackBarHost::of(guard); host && guard->isVisible()) {
                host->showError(vaultActionErrorText(failure, *AppLocalizations::of(guard)), kSnackBarMs);
            }
            if (done) {
                done(false);
            }
        });
}

} // namespace kelvory
