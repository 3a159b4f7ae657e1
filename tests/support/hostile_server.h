// `HostileServer` answers every connection with a fixed head and then endless bytes, endless chunks
// or one byte at a time, from a thread per connection that blocks on its socket (what the client
// does not take waits in the kernel). `PeakMemory` measures a stretch's peak above its start: under
// AddressSanitizer the live heap through the sanitizer's malloc and free hooks (the resident size
// would count its quarantine and shadow), elsewhere the resident high-water mark after
// `/proc/self/clear_refs`.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvory::test {

// A server on loopback that answers every request with a fixed head and then body bytes of
// its kind, until it has sent `cap` of them or the client goes away; then it closes the
// connection. Each connection is served on a thread of its own that blocks on the socket, so
// whatever the client does not take waits in the kernel, never in this process's memory.
class HostileServer {
public:
    enum class Body {
        none,    // the head is all (it may hold a body of its own)
        plain,   // bytes
        chunked, // chunks of 64 KiB, framed
        drip,    // one byte every dripMs
    };
    HostileServer(QByteArray head, Body body, qint64 cap, int dripMs = 50);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    QString baseUrl() const;
    QString url() const { return baseUrl() + QStringLiteral("/api/sync"); }
    int connections() const { return m_connections; }

private:
    void accept();
    void serve(int peer);

    QByteArray m_head;
    Body m_body;
    qint64 m_cap;
    int m_dripMs;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<int> m_peers;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

} // namespace kelvory::test
