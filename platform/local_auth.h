#pragma once

#include "platform/app_error.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QDBusMessage;
class QDBusServiceWatcher;
class QTimer;

namespace kelvory {

// The options every biometric request of the app uses.
struct BiometricRequestOptions {
    bool biometricOnly = true;
    bool stickyAuth = true;
    bool useErrorDialogs = false;
    bool sensitiveTransaction = true;
};

// Refusal of a request the platform cannot serve (such as a check restricted to biometrics).
class LocalAuthError : public AppError {
public:
    explicit LocalAuthError(const std::string& code) : AppError(QString::fromStdString(code), {}, code) {}
};

// Shows the reason of a running check where the platform has no prompt of its own. The
// returned handle hides it again when it goes; `cancel` ends the check as failed.
using LocalAuthPrompt = std::function<std::shared_ptr<void>(QString reason, std::function<void()> cancel)>;

// The platform's local user authentication.
class LocalAuth {
public:
    virtual ~LocalAuth() = default;
    // The enrolled biometric kinds; empty when there are none.
    virtual QCoro::Task<QStringList> availableBiometrics() = 0;
    // True when the user confirmed; false when cancelled or failed. Throws LocalAuthError
    // when the platform refuses the request.
    virtual QCoro::Task<bool> authenticate(QString reason, BiometricRequestOptions options) = 0;
    // Ends a running check as failed (the vault locked, the window closed); nothing otherwise.
    virtual void cancel() {}
    // Where the platform shows no prompt, the app's own shows the reason.
    virtual void setPrompt(LocalAuthPrompt) {}
};

// A platform without a local-authentication service that can be limited to biometrics: no
// kinds are enrolled and every request is refused, so the callers fall back to the master
// password.
class UnavailableLocalAuth final : public LocalAuth {
public:
    QCoro::Task<QStringList> availableBiometrics() override;
    QCoro::Task<bool> authenticate(QString reason, BiometricRequestOptions options) override;
};

// Fingerprints through fprintd on the system bus. fprintd only ever checks a finger, so every
// request is biometric only. A check succeeds only on "verify-match" from the device this
// object claimed, sent by the current owner of fprintd's bus name; every D-Bus error, a lost
// device, a change of owner, a time-out and a cancel are failures. The claim is released on
// every way out, the end of the application included.
class FprintdLocalAuth final : public QObject, public LocalAuth {
    Q_OBJECT
public:
    static constexpr int kDefaultVerifyTimeoutMs = 30'000;

    // `username`: the user whose fingers count; empty: the user running the process.
    explicit FprintdLocalAuth(QDBusConnection bus = QDBusConnection::systemBus(),
                              int verifyTimeoutMs = kDefaultVerifyTimeoutMs, QString username = {});
    ~FprintdLocalAuth() override;

    QCoro::Task<QStringList> availableBiometrics() override;
    QCoro::Task<bool> authenticate(QString reason, BiometricRequestOptions options) override;
    void cancel() override;
    void setPrompt(LocalAuthPrompt prompt) override { m_prompt = std::move(prompt); }

    bool isVerifying() const { return m_verifying; }

signals:
    void verificationEnded();

private slots:
    void onVerifyStatus(const QString& result, bool done, const QDBusMessage& message);

private:
    QCoro::Task<std::optional<QString>> defaultDevice();
    QCoro::Task<bool> verify(QString devicePath);
    void endVerification(bool matched);
    void releaseNow();

    QDBusConnection m_bus;
    int m_verifyTimeoutMs;
    QString m_username;
    LocalAuthPrompt m_prompt;
    QDBusServiceWatcher* m_ownerWatch;
    QTimer* m_timeout;
    // The running check: the claimed device and the unique bus name that owned fprintd's name
    // when it was claimed; only its signals count.
    bool m_verifying = false;
    bool m_claimed = false;
    QString m_devicePath;
    QString m_owner;
    std::optional<bool> m_outcome;
};

std::shared_ptr<LocalAuth> createPlatformLocalAuth();

} // namespace kelvory
