#pragma once

#include "kit/snack_bar_host.h"

#include "platform/failure.h"

class QWidget;

namespace kelvory {

// A failed operation as the user reads it (failureText, in the widget's language), as the
// error message of the widget's window when it has a snack bar. Every screen that reports a
// failed change in a snack bar goes through here, so they all say the same.
void showFailureSnack(const QWidget* from, const Failure& failure, std::int64_t durationMs = kSnackBarMs);

} // namespace kelvory
