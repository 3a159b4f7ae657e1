// One app per data folder: a later start on the same folder hands over to the first and is told
// to end, one on another folder runs on its own, and what a crashed app left behind (its lock
// and its socket) does not keep the next start from running.
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace kelvory;

namespace {

// A later start, as another process makes it: blocking on its socket, on a thread of its own,
// while this thread's event loop serves the first app.
bool laterStartHandsOver(const QString& data, const QString& runtime) {
    std::atomic<bool> done = false;
    bool handedOver = false;
    std::unique_ptr<QThread> start(QThread::create([&] {
        handedOver = SingleInstance(data, runtime).handedOver();
        done = true;
    }));
    start->start();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    start->wait();
    return handedOver;
}

} // namespace

TEST(SingleInstance, ALaterStartOnTheSameDataFolderAsksTheFirstToComeForward) {
    QTemporaryDir runtime;
    SingleInstance first(QStringLiteral("/home/ada/.local/share/kelvory"), runtime.path());
    ASSERT_FALSE(first.handedOver());
    int asked = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&asked] { ++asked; });

    EXPECT_TRUE(laterStartHandsOver(QStringLiteral("/home/ada/.local/share/kelvory"), runtime.path()));
    EXPECT_EQ(asked, 1);
    // Another data folder is another app.
    EXPECT_FALSE(laterStartHandsOver(QStringLiteral("/tmp/other/kelvory"), runtime.path()));
    EXPECT_EQ(asked, 1);
    // A peer that says anything else is not obeyed.
    QLocalSocket stranger;
    stranger.connectToServer(first.serverName());
    ASSERT_TRUE(stranger.waitForConnected(2000));
    stranger.write("quit\n");
    stranger.flush();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(asked, 1);
}

TEST(SingleInstance, WhatACrashedAppLeftDoesNotStopTheNextStart) {
    QTemporaryDir runtime;
    const QString data = QStringLiteral("/home/ada/.local/share/kelvory");
    QString socketPath;
    QString lockPath;
    {
        const SingleInstance probe(data, runtime.path());
        socketPath = probe.serverName();
        lockPath = socketPath.chopped(QStringLiteral(".socket").size()) + QStringLiteral(".lock");
    }
    // A lock in the form the app writes, naming a process that has ended, and a socket file
    // nobody listens on.
    QByteArray written;
    {
        QLockFile own(lockPath);
        ASSERT_TRUE(own.tryLock(0));
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        written = file.readAll();
    }
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(10000));
    QFile lock(lockPath);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + written.mid(written.indexOf('\n')));
    lock.close();
    QFile socket(socketPath);
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();

    SingleInstance next(data, runtime.path());
    EXPECT_FALSE(next.handedOver());
    int asked = 0;
    QObject::connect(&next, &SingleInstance::activationRequested, [&asked] { ++asked; });
    EXPECT_TRUE(laterStartHandsOver(data, runtime.path()));
    EXPECT_EQ(asked, 1);
}
