#pragma once

#include "platform/local_auth.h"

#include <QDialog>

#include <functional>

namespace kelvory {

class Navigator;

// The app's own prompt while the fingerprint reader waits for a finger (fprintd shows
// nothing): the reason of the check and a way to cancel it.
class FingerprintPrompt : public QDialog {
    Q_OBJECT
public:
    explicit FingerprintPrompt(const QString& reason, QWidget* parent = nullptr);
};

// Shows the prompt over the window of the navigator found when a check starts; closing it
// (Cancel, Escape, the vault locking) cancels the check, and the check's end closes it.
LocalAuthPrompt fingerprintPrompt(std::function<Navigator*()> navigatorOf);

} // namespace kelvory
