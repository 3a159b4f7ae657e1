#include "platform/single_instance.h"

#include "platform/log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace kelvory {

namespace {
const QString kInstanceTag = QStringLiteral("SingleInstance");
const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");
// How long a later start waits for the running app: it may itself be starting (lock taken,
// not yet listening), or busy for a moment on its event loop.
constexpr int kHandOverMs = 10000;
} // namespace

SingleInstance::SingleInstance(const QString& dataFolder, const QString& runtimeFolder, QObject* parent)
    : QObject(parent) {
    const QString runtime = runtimeFolder.isEmpty()
                                ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                                : runtimeFolder;
    // Per user (the runtime folder is the user's, and the name carries the user id) and per
    // data folder; short enough for a socket's path.
    const QByteArray key = QByteArray::number(::getuid()) + '\n' + QDir::cleanPath(dataFolder).toUtf8();
    const QString name =
        QStringLiteral("kelvory-") +
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    if (runtime.isEmpty()) {
        logLine(kInstanceTag, QStringLiteral("no runtime folder: running without the hand-over"));
        return;
    }
    m_serverName = runtime + QLatin1Char('/') + name + QStringLiteral(".socket");
    m_lock = std::make_unique<QLockFile>(runtime + QLatin1Char('/') + name + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(30000);
    if (m_lock->tryLock(0)) {
        listen();
        return;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        logLine(kInstanceTag, QStringLiteral("cannot write the lock in ") + runtime +
                                  QStringLiteral(": running without the hand-over"));
        m_lock.reset();
        return;
    }
    m_handedOver = handOver();
    if (!m_handedOver) {
        // The holder lives but does not answer: a second app would open the same vault, so
        // this one ends all the same.
        logLine(kInstanceTag, QStringLiteral("Kelvory is already running but does not answer"));
        m_handedOver = true;
    }
}

SingleInstance::~SingleInstance() {
    if (m_server != nullptr) {
        m_server->close();
    }
    if (m_lock) {
        m_lock->unlock();
    }
}

bool SingleInstance::handOver() {
    const QDeadlineTimer deadline(kHandOverMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(500)) {
            socket.write(kShow);
            socket.waitForBytesWritten(1000);
            QByteArray answer;
            while (!answer.endsWith('\n') &&
                   socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
                answer += socket.readAll();
            }
            if (answer == kShown) {
                logLine(kInstanceTag,
                        QStringLiteral("Kelvory is already running: its window was brought forward"));
                return true;
            }
        }
        QThread::msleep(50);
    }
    return false;
}

void SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours: a socket still there is a crashed app's.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        logLine(kInstanceTag, QStringLiteral("cannot listen: ") + m_server->errorString());
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine() && socket->bytesAvailable() <= kShow.size()) {
                    return;
                }
                // Only the one request is understood; anything else closes the connection.
                const QByteArray line = socket->readLine(kShow.size() + 1);
                if (line == kShow) {
                    emit activationRequested();
                    socket->write(kShown);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

} // namespace kelvory
