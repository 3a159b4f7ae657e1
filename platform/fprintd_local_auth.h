#pragma once

#include "platform/local_auth.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;
class QTimer;

namespace kelvory {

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

} // namespace kelvory
