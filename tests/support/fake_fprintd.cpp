#include "tests/support/fake_fprintd.h"

#include "tests/support/test_paths.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace kelvory::test {

namespace {
const QString kService = QStringLiteral("net.reactivated.Fprint");
const QString kError = QStringLiteral("net.reactivated.Fprint.Error.");
int s_connections = 0;

// Before the first test, so the system bus of the process is the private one from the start.
class PrivateSystemBusEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { PrivateSystemBus::instance(); }
};
// Registered during static initialisation, ahead of RUN_ALL_TESTS. gtest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const s_environment =
    ::testing::AddGlobalTestEnvironment(new PrivateSystemBusEnvironment);
} // namespace

PrivateSystemBus& PrivateSystemBus::instance() {
    static PrivateSystemBus bus;
    return bus;
}

PrivateSystemBus::PrivateSystemBus() {
    QProcess daemon;
    // The no-services configuration: a bare bus, nothing to activate.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=%1/tests/support/dbus-no-services.conf").arg(sourceDir()),
                  QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1"),
                  QStringLiteral("--fork")});
    // With --fork the started process exits once the daemon is up, so this waits for the start-up
    // and not for the daemon's lifetime. On failure the address stays empty and the environment
    // variable is left as it was.
    if (!daemon.waitForFinished(10'000) || daemon.exitCode() != 0) {
        return;
    }
    const QStringList lines =
        QString::fromUtf8(daemon.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (lines.size() < 2) {
        return;
    }
    // Both values are printed to descriptor 1, the address on the first line and the pid on the
    // second.
    m_address = lines.at(0).trimmed();
    m_pid = lines.at(1).trimmed().toLongLong();
    // The last argument replaces an address inherited from the environment.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toLocal8Bit().constData(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
    // The pid is 0 when no daemon was started, and kill(0) would signal the test's own process
    // group.
    if (m_pid > 0) {
        kill(static_cast<pid_t>(m_pid), SIGTERM);
    }
}

QStringList FakeFprintDevice::ListEnrolledFingers(const QString& username) {
    m_owner.calls << QStringLiteral("ListEnrolledFingers %1").arg(username);
    if (m_owner.enrolled.isEmpty()) {
        // The error is the whole answer: after sendErrorReply Qt does not send the slot's return
        // value.
        sendErrorReply(kError + "NoEnrolledPrints", QStringLiteral("Failed to discover prints"));
        return {};
    }
    return m_owner.enrolled;
}

// Compares the caller's unique bus name with the holder's. A free device has an empty holder,
// which matches no caller, so the one test covers both "unclaimed" and "claimed by another". On
// false the error has already been sent and the slot only has to return.
bool FakeFprintDevice::heldByCaller() {
    if (m_owner.claimedBy != message().service()) {
        sendErrorReply(kError + "ClaimDevice", QStringLiteral("Device was not claimed before use"));
        return false;
    }
    return true;
}

void FakeFprintDevice::Claim(const QString& username) {
    m_owner.calls << QStringLiteral("Claim %1").arg(username);
    // A second claim fails even when it comes from the current holder.
    if (!m_owner.claimedBy.isEmpty()) {
        sendErrorReply(kError + "AlreadyInUse", QStringLiteral("Device was already claimed"));
        return;
    }
    m_owner.claimedBy = message().service();
}

void FakeFprintDevice::Release() {
    m_owner.calls << QStringLiteral("Release");
    if (heldByCaller()) {
        m_owner.claimedBy.clear();
    }
}

void FakeFprintDevice::VerifyStart(const QString& finger) {
    m_owner.calls << QStringLiteral("VerifyStart %1").arg(finger);
    if (!heldByCaller()) {
        return;
    }
    if (m_owner.enrolled.isEmpty()) {
        sendErrorReply(kError + "NoEnrolledPrints", QStringLiteral("No fingerprints enrolled"));
        return;
    }
    m_owner.verifying = true;
    // After the reply, as fprintd reports the scans of a finger.
    const auto statuses = m_owner.statusesOnVerify;
    // The statuses were copied when the call came, so a script changed before the timer fires
    // applies to the next verification. Passing the device as context drops the timer if the
    // device is destroyed first.
    QTimer::singleShot(0, this, [this, statuses] {
        for (const auto& [result, done] : statuses) {
            m_owner.emitStatus(result, done);
        }
    });
}

void FakeFprintDevice::VerifyStop() {
    m_owner.calls << QStringLiteral("VerifyStop");
    if (heldByCaller()) {
        m_owner.verifying = false;
    }
}

QDBusObjectPath FakeFprintManager::GetDefaultDevice() {
    if (!m_owner.hasDevice) {
        sendErrorReply(kError + "NoSuchDevice", QStringLiteral("No devices available"));
        return QDBusObjectPath(QStringLiteral("/"));
    }
    return QDBusObjectPath(QString::fromLatin1(FakeFprintd::kDevicePath));
}

FakeFprintd::FakeFprintd()
    : m_name(QStringLiteral("fake-fprintd-%1").arg(++s_connections)),
      m_connection(QDBusConnection::connectToBus(PrivateSystemBus::instance().address(), m_name)),
      m_manager(std::make_unique<FakeFprintManager>(*this)),
      m_device(std::make_unique<FakeFprintDevice>(*this)) {
    // The chain stops at the first failure. The service name comes last, so a client that sees the
    // name finds both objects already exported.
    m_registered = m_connection.isConnected() &&
                   m_connection.registerObject(QStringLiteral("/net/reactivated/Fprint/Manager"),
                                               m_manager.get(), QDBusConnection::ExportAllSlots) &&
                   m_connection.registerObject(QString::fromLatin1(kDevicePath), m_device.get(),
                                               QDBusConnection::ExportAllSlots) &&
                   m_connection.registerService(kService);
}

// Undone in reverse: the name goes first, so no client finds the service without its objects. The
// objects themselves are still alive here, as members are destroyed after this body.
FakeFprintd::~FakeFprintd() {
    m_connection.unregisterService(kService);
    m_connection.unregisterObject(QString::fromLatin1(kDevicePath));
    m_connection.unregisterObject(QStringLiteral("/net/reactivated/Fprint/Manager"));
    QDBusConnection::disconnectFromBus(m_name);
}

void FakeFprintd::emitStatus(const QString& result, bool done) {
    // Built by hand because the device class declares no signal of its own; path, interface and
    // member must match what clients subscribe to.
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kDevicePath),
                                                     QStringLiteral("net.reactivated.Fprint.Device"),
                                                     QStringLiteral("VerifyStatus"));
    signal << result << done;
    m_connection.send(signal);
}

} // namespace kelvory::test
