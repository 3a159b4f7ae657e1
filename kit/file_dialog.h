#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

class QFileDialog;

namespace kelvory {

// Shows a file dialog modal over its parent's window (over the whole app without a parent) and
// waits for it without a nested event loop: the app keeps painting and its timers (auto-lock
// included) keep running. Gives the first chosen file, or none when the dialog was dismissed;
// the dialog is deleted afterwards.
QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog* dialog);

} // namespace kelvory
