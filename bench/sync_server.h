#pragma once

// The benchmarks' sync server: a child process forked before the client's Qt objects exist,
// answering "/api/sync" with the reply and everything else with 404, over plain blocking
// sockets. The generated vault and the reply live in the child, so the client's memory holds
// only what the client itself keeps.

#include "session/cache/local_database.h"
#include "tests/support/await.h"
#include "tests/support/generated_vault.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

namespace bench {

using namespace kelvory;

inline void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

inline void writePipe(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

inline long long monotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Shared with the server's process: when it last sent a sync reply whole.
struct ServerClock {
    std::atomic<long long> syncSentNs{0};
};

inline void serveConnection(int fd, const std::string* body, ServerClock* clock) {
    std::string in;
    char chunk[65536];
    for (;;) {
        std::size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            in.append(chunk, static_cast<std::size_t>(n));
        }
        const std::string head = in.substr(0, end);
        std::size_t length = 0;
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (const auto at = lower.find("content-length:"); at != std::string::npos) {
            length = std::stoul(lower.substr(at + 15));
        }
        while (in.size() < end + 4 + length) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            in.append(chunk, static_cast<std::size_t>(n));
        }
        in.erase(0, end + 4 + length);
        const bool sync = head.find(" /api/sync") != std::string::npos;
        const std::string& payload = sync ? *body : std::string();
        const std::string answer =
            std::string(sync ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
            "\r\nConnection: keep-alive\r\n\r\n";
        writeAll(fd, answer.data(), answer.size());
        writeAll(fd, payload.data(), payload.size());
        if (sync) {
            clock->syncSentNs.store(monotonicNs());
        }
    }
}

struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    QByteArray masterKey;
    std::size_t replyBytes = 0;
    ServerClock* clock = nullptr;
};

inline std::string readLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    return line;
}

// Forks the server. items > 0: a generated vault; else the reply file with the given key.
inline ServerProcess startServer(int items, const QString& replyFile, const QByteArray& masterKey) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::abort();
    }
    void* shared =
        ::mmap(nullptr, sizeof(ServerClock), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::abort();
    }
    auto* clock = new (shared) ServerClock;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(pipeFds[0]);
        std::string body;
        QByteArray key = masterKey;
        if (items > 0) {
            const test::GeneratedVault vault = test::generateVault(items, 20);
            body = vault.reply.dump();
            key = vault.masterKey.toByteArray();
        } else {
            QFile f(replyFile);
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(replyFile));
                ::_exit(1);
            }
            body = f.readAll().toStdString();
        }
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::_exit(1);
        }
        const std::string hello = std::to_string(ntohs(addr.sin_port)) + "\n" + key.toBase64().toStdString() +
                                  "\n" + std::to_string(body.size()) + "\n";
        writePipe(pipeFds[1], hello);
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                std::thread(serveConnection, fd, &body, clock).detach();
            }
        }
    }
    ::close(pipeFds[1]);
    ServerProcess s;
    s.pid = pid;
    s.clock = clock;
    s.port = std::stoi(readLine(pipeFds[0]));
    s.masterKey = QByteArray::fromBase64(QByteArray::fromStdString(readLine(pipeFds[0])));
    s.replyBytes = std::stoul(readLine(pipeFds[0]));
    ::close(pipeFds[0]);
    return s;
}

// Returns once the reply a load brought is in the cache: the write starts when the list is
// shown, seals the reply on the database's worker, and any job queued there after it waits
// for it.
inline void untilCacheWritten(LocalDatabase& database) {
    const auto turns = [] {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    };
    turns();
    // A build that seals on the thread pool hands the blob to the database's worker after it.
    while (QThreadPool::globalInstance()->activeThreadCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    turns();
    (void)test::await(database.pendingWriteCount(), 600000);
}

} // namespace bench
