#include "platform/local_auth.h"
#include "platform/fprintd_local_auth.h"
#include "platform/unavailable_local_auth.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

#include <QCoroDBusPendingCall>
#include <QCoroDBusPendingReply>
#include <QCoroSignal>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace kelvory {

QCoro::Task<QStringList> UnavailableLocalAuth::availableBiometrics() {
    co_return QStringList{};
}

QCoro::Task<bool> UnavailableLocalAuth::authenticate(QString, BiometricRequestOptions) {
    throw LocalAuthError("NotAvailable");
    co_return false;
}

namespace {

const QString kService = QStringLiteral("net.reactivated.Fprint");
const QString kManagerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString kManagerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
const QString kDeviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
// A method call that takes longer than this has failed; the finger itself has its own time.
constexpr int kCallTimeoutMs = 10'000;

QString currentUsername() {
    std::vector<char> buffer(16'384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return {};
    }
    return QString::fromLocal8Bit(found->pw_name);
}

QDBusMessage deviceCall(const QString& path, const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, kDeviceInterface, method);
    message.setArguments(arguments);
    return message;
}

} // namespace

FprintdLocalAuth::FprintdLocalAuth(QDBusConnection bus, int verifyTimeoutMs, QString username)
    : m_bus(std::move(bus)), m_verifyTimeoutMs(verifyTimeoutMs),
      m_username(username.isEmpty() ? currentUsername() : std::move(username)),
      m_ownerWatch(new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this)),
      m_timeout(new QTimer(this)) {
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, [this] { endVerification(false); });
    // A new owner of the name is another fprintd: the claim of the old one is gone with it.
    connect(m_ownerWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString&) {
                if (m_verifying) {
                    m_claimed = false;
                    endVerification(false);
                }
            });
    // A check still running when the application ends gives its claim back.
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (m_verifying) {
                releaseNow();
                endVerification(false);
            }
        });
    }
}

FprintdLocalAuth::~FprintdLocalAuth() {
    releaseNow();
}

QCoro::Task<std::optional<QString>> FprintdLocalAuth::defaultDevice() {
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface,
                                                             QStringLiteral("GetDefaultDevice"));
    // An error (no fprintd, "NoSuchDevice") and an odd answer alike mean no reader.
    QDBusPendingReply<QDBusObjectPath> reply = m_bus.asyncCall(call, kCallTimeoutMs);
    co_await reply;
    if (reply.isError() || reply.value().path().isEmpty()) {
        co_return std::nullopt;
    }
    co_return reply.value().path();
}

// Checked by hand rather than through steps: the awaits are D-Bus replies, and a check whose
// object went away answers "no" (none, false) to its caller instead of ending it.
QCoro::Task<QStringList> FprintdLocalAuth::availableBiometrics() {
    QPointer<FprintdLocalAuth> guard(this);
    const std::optional<QString> device = co_await defaultDevice();
    if (!device || !guard) {
        co_return QStringList{};
    }
    // "NoEnrolledPrints" is the answer for a user without a finger; every other error counts
    // as none as well.
    QDBusPendingReply<QStringList> fingers = m_bus.asyncCall(
        deviceCall(*device, QStringLiteral("ListEnrolledFingers"), {m_username}), kCallTimeoutMs);
    co_await fingers;
    if (!guard || fingers.isError() || fingers.value().isEmpty()) {
        co_return QStringList{};
    }
    co_return QStringList{QStringLiteral("fingerprint")};
}

QCoro::Task<bool> FprintdLocalAuth::authenticate(QString reason, BiometricRequestOptions) {
    // One check at a time: a second request while a finger is awaited fails.
    if (m_verifying) {
        co_return false;
    }
    QPointer<FprintdLocalAuth> guard(this);
    m_verifying = true;
    m_outcome.reset();
    const std::optional<QString> device = co_await defaultDevice();
    if (!guard) {
        co_return false;
    }
    if (!device || m_outcome) {
        m_verifying = false;
        co_return false;
    }
    // fprintd shows nothing: the app's own prompt says what the finger is for.
    std::shared_ptr<void> shown;
    if (m_prompt) {
        shown = m_prompt(reason, [guard] {
            if (guard) {
                guard->cancel();
            }
        });
    }
    const bool matched = co_await verify(*device);
    co_return matched;
}

QCoro::Task<bool> FprintdLocalAuth::verify(QString devicePath) {
    QPointer<FprintdLocalAuth> guard(this);
    QDBusMessage ownerCall = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ownerCall << kService;
    QDBusPendingReply<QString> owner = m_bus.asyncCall(ownerCall, kCallTimeoutMs);
    co_await owner;
    if (!guard) {
        co_return false;
    }
    bool listening = false;
    if (!owner.isError() && !m_outcome) {
        m_owner = owner.value();
        m_devicePath = devicePath;
        // Before the check starts, so no status goes by unseen; only the owner's signals of
        // this device reach the slot.
        listening = m_bus.connect(m_owner, m_devicePath, kDeviceInterface, QStringLiteral("VerifyStatus"),
                                  this, SLOT(onVerifyStatus(QString, bool, QDBusMessage)));
    }
    if (listening) {
        QDBusPendingReply<> claim =
            m_bus.asyncCall(deviceCall(devicePath, QStringLiteral("Claim"), {m_username}), kCallTimeoutMs);
        co_await claim;
        if (!guard) {
            co_return false;
        }
        m_claimed = !claim.isError();
    }
    if (m_claimed && !m_outcome) {
        QDBusPendingReply<> start = m_bus.asyncCall(
            deviceCall(devicePath, QStringLiteral("VerifyStart"), {QStringLiteral("any")}), kCallTimeoutMs);
        co_await start;
        if (!guard) {
            co_return false;
        }
        if (start.isError()) {
            endVerification(false);
        } else if (!m_outcome) {
            m_timeout->start(m_verifyTimeoutMs);
            co_await qCoro(this, &FprintdLocalAuth::verificationEnded);
            if (!guard) {
                co_return false;
            }
        }
        if (m_claimed) {
            QDBusPendingReply<> stop =
                m_bus.asyncCall(deviceCall(devicePath, QStringLiteral("VerifyStop")), kCallTimeoutMs);
            co_await stop;
            if (!guard) {
                co_return false;
            }
        }
    }
    m_timeout->stop();
    if (listening) {
        m_bus.disconnect(m_owner, m_devicePath, kDeviceInterface, QStringLiteral("VerifyStatus"), this,
                         SLOT(onVerifyStatus(QString, bool, QDBusMessage)));
    }
    if (m_claimed) {
        QDBusPendingReply<> release =
            m_bus.asyncCall(deviceCall(devicePath, QStringLiteral("Release")), kCallTimeoutMs);
        m_claimed = false;
        co_await release;
        if (!guard) {
            co_return false;
        }
    }
    // Whatever else ended the check, only a match counts.
    const bool matched = m_outcome.value_or(false);
    m_verifying = false;
    m_outcome.reset();
    co_return matched;
}

void FprintdLocalAuth::onVerifyStatus(const QString& result, bool done, const QDBusMessage& message) {
    if (!m_verifying || !m_claimed || message.service() != m_owner || message.path() != m_devicePath) {
        return;
    }
    if (result == QLatin1String("verify-match")) {
        endVerification(true);
        return;
    }
    // Retry statuses (a swipe too short, a finger off centre) keep waiting for the finger.
    static const QStringList failures{QStringLiteral("verify-no-match"),
                                      QStringLiteral("verify-disconnected"),
                                      QStringLiteral("verify-unknown-error")};
    if (done || failures.contains(result)) {
        endVerification(false);
    }
}

void FprintdLocalAuth::endVerification(bool matched) {
    if (!m_verifying || m_outcome) {
        return;
    }
    m_outcome = matched;
    m_timeout->stop();
    emit verificationEnded();
}

void FprintdLocalAuth::cancel() {
    endVerification(false);
}

void FprintdLocalAuth::releaseNow() {
    if (!m_claimed) {
        return;
    }
    // No reply is awaited: the event loop may be over.
    m_bus.send(deviceCall(m_devicePath, QStringLiteral("VerifyStop")));
    m_bus.send(deviceCall(m_devicePath, QStringLiteral("Release")));
    m_claimed = false;
}

std::shared_ptr<LocalAuth> createPlatformLocalAuth() {
    return std::make_shared<FprintdLocalAuth>();
}

} // namespace kelvory
