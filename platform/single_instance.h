#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace kelvory {

// One running app per user and data folder. The first start holds a lock in the user's runtime
// folder and listens on a local socket beside it, both named after the data folder; a later
// start finds the lock taken, asks the running app to come forward over the socket and is
// told to end (handedOver()). A lock left by a crashed app is taken over, its socket replaced.
// When the runtime folder cannot be used, the app runs without the hand-over: its vault files
// are still kept to one opener by their own locks.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // dataFolder: the app-data folder this app works on; runtimeFolder: where the lock and
    // the socket live (the user's runtime folder when empty).
    explicit SingleInstance(const QString& dataFolder, const QString& runtimeFolder = {},
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Another app on the same data folder runs and was asked to come forward: end this one.
    bool handedOver() const { return m_handedOver; }
    // The socket's full path.
    const QString& serverName() const { return m_serverName; }

signals:
    // A later start asked this app's window to show and come forward.
    void activationRequested();

private:
    bool handOver();
    void listen();

    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_handedOver = false;
};

} // namespace kelvory
