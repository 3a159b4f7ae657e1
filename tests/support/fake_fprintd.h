#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace kelvory::test {

// A private bus daemon of the test process, exported as DBUS_SYSTEM_BUS_ADDRESS before
// anything opens the system bus: QDBusConnection::systemBus() keeps its first connection, so
// one bus serves every test of the process. Nothing on it is ever started on demand.
class PrivateSystemBus {
public:
    // The process's bus, started on first use; empty address when dbus-daemon cannot start.
    static PrivateSystemBus& instance();
    const QString& address() const { return m_address; }

private:
    PrivateSystemBus();
    ~PrivateSystemBus();
    QString m_address;
    qint64 m_pid = 0;
};

class FakeFprintd;

// The device object of the stand-in: net.reactivated.Fprint.Device with its real methods,
// errors and VerifyStatus signal. What a verification reports is the test's script.
class FakeFprintDevice : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.reactivated.Fprint.Device")
public:
    explicit FakeFprintDevice(FakeFprintd& owner) : m_owner(owner) {}

public slots:
    QStringList ListEnrolledFingers(const QString& username);
    void Claim(const QString& username);
    void Release();
    void VerifyStart(const QString& finger);
    void VerifyStop();

private:
    bool heldByCaller();
    FakeFprintd& m_owner;
};

class FakeFprintManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.reactivated.Fprint.Manager")
public:
    explicit FakeFprintManager(FakeFprintd& owner) : m_owner(owner) {}

public slots:
    QDBusObjectPath GetDefaultDevice();

private:
    FakeFprintd& m_owner;
};

// fprintd on its own connection to the private system bus, owning net.reactivated.Fprint.
class FakeFprintd {
public:
    static constexpr const char* kDevicePath = "/net/reactivated/Fprint/Device/0";
    using Status = std::pair<QString, bool>;

    FakeFprintd();
    ~FakeFprintd();

    bool isRegistered() const { return m_registered; }
    // Emits VerifyStatus from the device, as fprintd does while a finger is checked.
    void emitStatus(const QString& result, bool done);

    // The script: whether there is a reader, whose fingers are enrolled, and the statuses sent
    // one event-loop turn after VerifyStart (none: the finger never comes).
    bool hasDevice = true;
    QStringList enrolled{QStringLiteral("right-index-finger")};
    std::vector<Status> statusesOnVerify;
    // What callers did, in order ("Claim", "VerifyStart any", "VerifyStop", "Release"), and who
    // holds the claim (a unique bus name; empty when free).
    QStringList calls;
    QString claimedBy;
    bool verifying = false;

    QDBusConnection& connection() { return m_connection; }

private:
    friend class FakeFprintDevice;
    friend class FakeFprintManager;
    QString m_name;
    QDBusConnection m_connection;
    std::unique_ptr<FakeFprintManager> m_manager;
    std::unique_ptr<FakeFprintDevice> m_device;
    bool m_registered = false;
};

} // namespace kelvory::test
