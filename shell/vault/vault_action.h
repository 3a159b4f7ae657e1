#pragma once

#include "kit/failure_snack.h"

#include "platform/failure.h"
#include "platform/run_for.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>

namespace kelvory {

// Runs a vault action started from a widget. A failure shows as the 4 s error snack bar of the
// widget's window, in the words the editor uses, while the widget is still shown (a result for
// a closed screen is dropped); done runs afterwards either way, while the widget lives. Every
// screen of the vault home reports its failures through here.
inline void startVaultAction(QWidget* owner, QCoro::Task<> action, std::function<void(bool ok)> done = {}) {
    runFor(
        owner, std::move(action),
        [done] {
            if (done) {
                done(true);
            }
        },
        [owner, done](const Failure& failure) {
            if (owner->isVisible()) {
                showFailureSnack(owner, failure);
            }
            if (done) {
                done(false);
            }
        });
}

} // namespace kelvory
