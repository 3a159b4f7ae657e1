/*
 * Accepts connections on a system-chosen port, cuts requests out of the bytes that arrive, records
 * them and sends back what the handler returns. The constructor's callback hands a new socket to
 * serve(), which parses and calls the handler; a non-empty reply goes on to answer(), which may
 * delay it or split it. All of this happens in event-loop callbacks, so a test that blocks without
 * running the loop gets no answer.
 */
#include "tests/support/scripted_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace kelvory::test {

ScriptedServer::ScriptedServer(Handler handler, const QHostAddress& address) : m_handler(std::move(handler)) {
    // Port 0 lets the system pick a free port, which port() and baseUrl() then report. A failed
    // listen shows through listening().
    m_server.listen(address, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            const int connection = m_connections++;
            // Counted up before the comparison, so the peak includes this connection: with one
            // open, a second makes both numbers 2, and a later close lowers m_open alone.
            m_mostOpen = std::max(m_mostOpen, ++m_open);
            QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
                --m_open;
                socket->deleteLater();
            });
            serve(socket, connection);
        }
    });
}

ScriptedServer::~ScriptedServer() {
    m_server.close();
}

QString ScriptedServer::baseUrl() const {
    const QHostAddress a = m_server.serverAddress();
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(a.toString())
                             : a.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

std::size_t ScriptedServer::requestsTo(const QByteArray& path) const {
    return static_cast<std::size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                                  [&](const Request& r) { return r.path == path; }));
}

void ScriptedServer::serve(QTcpSocket* socket, int connection) {
    auto buffer = std::make_shared<QByteArray>();
    auto count = std::make_shared<int>(0);
    QObject::connect(socket, &QIODevice::readyRead, this, [this, socket, connection, buffer, count] {
        *buffer += socket->readAll();
        // One readyRead may bring part of a request or several at once, so the loop goes on until
        // no complete request is left in the buffer.
        for (;;) {
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            Request r;
            r.head = buffer->left(end);
            const QList<QByteArray> first = r.head.left(r.head.indexOf("\r\n")).split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            r.connection = connection;
            r.onConnection = (*count)++;
            if (closeOnHead) {
                m_requests.push_back(r);
                socket->close();
                return;
            }
            // Without a Content-Length line the request counts as having no body. The lower-cased
            // name with its colon is 15 characters long, so mid(15) leaves the number, and
            // trimmed() drops the space and the trailing carriage return.
            qsizetype length = 0;
            for (const QByteArray& line : r.head.split('\n')) {
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            // The 4 is the blank line's "\r\n\r\n". With the head ending at 40 and a length of 5,
            // the request takes 49 bytes; with fewer, the buffer stays whole until more arrive,
            // and bytes past the 49th belong to the next request.
            if (buffer->size() < end + 4 + length) {
                return;
            }
            r.body = buffer->mid(end + 4, length);
            buffer->remove(0, end + 4 + length);
            m_requests.push_back(r);
            QByteArray reply = m_handler(r);
            if (reply.isEmpty()) {
                socket->close();
                return;
            }
            answer(socket, std::move(reply));
        }
    });
}

void ScriptedServer::answer(QTcpSocket* socket, QByteArray reply) {
    // The socket may be deleted while a delayed reply waits; the guard is then null and the reply
    // is dropped.
    QPointer<QTcpSocket> guard(socket);
    auto send = [this, guard, reply = std::move(reply)]() mutable {
        if (!guard) {
            return;
        }
        if (pieceBytes <= 0) {
            guard->write(reply);
            return;
        }
        // A reply of 10 bytes with pieceBytes at 4 goes out as 4, 4 and 2, the first piece after
        // one pieceMs interval. The timer is the socket's child, so a connection that goes away
        // midway takes the timer with it.
        auto rest = std::make_shared<QByteArray>(std::move(reply));
        auto* timer = new QTimer(guard);
        QObject::connect(timer, &QTimer::timeout, guard, [guard, rest, timer, this] {
            guard->write(rest->left(pieceBytes));
            rest->remove(0, std::min<qsizetype>(pieceBytes, rest->size()));
            if (rest->isEmpty()) {
                timer->stop();
            }
        });
        timer->start(pieceMs);
    };
    if (replyDelayMs > 0) {
        QTimer::singleShot(replyDelayMs, this, std::move(send));
    } else {
        send();
    }
}

} // namespace kelvory::test
