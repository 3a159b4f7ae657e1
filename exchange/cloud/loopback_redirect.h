#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <optional>

class QTcpSocket;

namespace kelvory {

// Waits on 127.0.0.1 for the one browser redirect that carries the expected state. Requests
// to other paths or with another state are answered and ignored; the first matching one ends
// the wait, and the listener stops accepting.
class LoopbackRedirectListener : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        std::optional<QString> code;
        std::optional<QString> error; // the service's "error", or "timeout"
    };

    LoopbackRedirectListener(QString expectedState, int timeoutMs, QObject* parent = nullptr);
    // False when no port could be opened.
    bool listen();
    quint16 port() const;
    const std::optional<Outcome>& outcome() const { return m_outcome; }

signals:
    void finished();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void finish(Outcome outcome);

    QString m_state;
    QTcpServer m_server;
    QTimer m_deadline;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    std::optional<Outcome> m_outcome;
};

} // namespace kelvory
