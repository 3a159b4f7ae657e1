#pragma once

#include "kit/failure_snack.h"

#include "platform/failure.h"
#include "platform/run_for.h"

#include <QWidget>

#include <functional>

namespace kelvory {

// The failure handler of a vault action started from a widget with runFor: the failure shows as
// the 4 s error snack bar of the widget's window, in the words the editor uses, while the widget
// is still shown; then runs afterwards (as the action's onDone does on success). Every screen of
// the vault home reports its failures through here:
//   runFor(this, vault->moveManyToTrash(), idle, vaultFailureSnack(this, idle));
inline auto vaultFailureSnack(QWidget* owner, std::function<void()> then = {}) {
    return [owner, then = std::move(then)](const Failure& failure) {
        if (owner->isVisible()) {
            showFailureSnack(owner, failure);
        }
        if (then) {
            then();
        }
    };
}

} // namespace kelvory
