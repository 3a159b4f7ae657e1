#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <vector>

class QTcpSocket;

namespace kelvory::test {

// A raw HTTP/1.1 server on loopback, on the test's own event loop, whose every answer the test
// writes by hand: what a real server (or a dying one) puts on the wire, byte for byte.
class ScriptedServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray head;
        QByteArray body;
        int connection = 0;   // which connection (0, 1, ...) it came on
        int onConnection = 0; // how many came before it on that connection
    };
    // The reply to send, all of it; empty: close the connection without an answer.
    using Handler = std::function<QByteArray(const Request&)>;

    explicit ScriptedServer(Handler handler, const QHostAddress& address = QHostAddress::LocalHost);
    ~ScriptedServer() override;

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;
    bool listening() const { return m_server.isListening(); }

    // Without reading a body: the connection closes as soon as a request's head is in.
    bool closeOnHead = false;
    // Each answer waits this long before it goes out.
    int replyDelayMs = 0;
    // Sent in pieces of pieceBytes every pieceMs; zero: at once.
    int pieceBytes = 0;
    int pieceMs = 0;

    const std::vector<Request>& requests() const { return m_requests; }
    std::size_t requestsTo(const QByteArray& path) const;
    int connections() const { return m_connections; }
    int mostOpenAtOnce() const { return m_mostOpen; }

private:
    void serve(QTcpSocket* socket, int connection);
    void answer(QTcpSocket* socket, QByteArray reply);

    Handler m_handler;
    QTcpServer m_server;
    std::vector<Request> m_requests;
    int m_connections = 0;
    int m_open = 0;
    int m_mostOpen = 0;
};

} // namespace kelvory::test
