#include "tests/support/hostile_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kelvory::test {

namespace {

bool sendAll(int peer, const char* data, qsizetype size) {
    for (qsizetype done = 0; done < size;) {
        const ssize_t n = ::send(peer, data + done, static_cast<size_t>(size - done), MSG_NOSIGNAL);
        if (n <= 0) {
            return false; // the client went away
        }
        done += n;
    }
    return true;
}

// Reads the request's head, so that closing later sends an orderly end rather than a reset
// over unread bytes.
void readRequestHead(int peer) {
    QByteArray seen;
    char buffer[4096];
    pollfd waiting{peer, POLLIN, 0};
    while (!seen.contains("\r\n\r\n") && seen.size() < 64 * 1024 && ::poll(&waiting, 1, 2000) > 0) {
        const ssize_t n = ::recv(peer, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return;
        }
        seen.append(buffer, n);
    }
}

} // namespace

HostileServer::HostileServer(QByteArray head, Body body, qint64 cap, int dripMs)
    : m_head(std::move(head)), m_body(body), m_cap(cap), m_dripMs(dripMs) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no loopback listener";
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept(); });
}

HostileServer::~HostileServer() {
    m_stop = true;
    m_acceptor.join();
    {
        // Wakes a send that waits for a client which stopped reading.
        const std::lock_guard lock(m_mutex);
        for (const int peer : m_peers) {
            ::shutdown(peer, SHUT_RDWR);
        }
    }
    for (std::thread& t : m_threads) {
        t.join();
    }
    for (const int peer : m_peers) {
        ::close(peer);
    }
    ::close(m_listener);
}

QString HostileServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void HostileServer::accept() {
    pollfd waiting{m_listener, POLLIN, 0};
    while (!m_stop) {
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            continue;
        }
        ++m_connections;
        const std::lock_guard lock(m_mutex);
        m_peers.push_back(peer);
        m_threads.emplace_back([this, peer] { serve(peer); });
    }
}

void HostileServer::serve(int peer) {
    readRequestHead(peer);
    const QByteArray chunk(64 * 1024, '7');
    const QByteArray framed = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    bool open = sendAll(peer, m_head.constData(), m_head.size());
    switch (m_body) {
    case Body::none:
        break;
    case Body::plain:
    case Body::chunked: {
        const QByteArray& piece = m_body == Body::chunked ? framed : chunk;
        for (qint64 sent = 0; open && !m_stop && sent < m_cap; sent += chunk.size()) {
            open = sendAll(peer, piece.constData(), piece.size());
        }
        break;
    }
    case Body::drip:
        for (qint64 sent = 0; open && !m_stop && sent < m_cap; ++sent) {
            open = sendAll(peer, "7", 1);
            for (int waited = 0; !m_stop && waited < m_dripMs; waited += 5) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        break;
    }
    // The end of a body without a length; the socket is closed by the destructor.
    ::shutdown(peer, SHUT_RDWR);
}

} // namespace kelvory::test
