#pragma once

// The transport under HttpClient: one request and its answer (with the redirects it follows)
// over connections of the client's own, read in bounded memory. Internal to the platform.

#include "platform/http_client.h"
#include "platform/http_wire.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace kelvory::http_detail {

// What an exchange sends and how long it may take; everything already taken from the request
// and the client's options.
struct ExchangePlan {
    QByteArray method; // upper case
    QUrl url;
    http_wire::HeaderList headers; // no Content-Length: the exchange frames the body
    QByteArray body;
    bool announceLength = false; // a Content-Length also for an empty body
    int connectTimeoutMs = 0;
    int sendTimeoutMs = 0;
    int receiveTimeoutMs = 0;
    int deadlineMs = 0;
    TransferFloor floor{0, 0};
    qint64 maxResponseBytes = 0;
    bool decodeGzip = false;
    bool followRedirects = true;
    bool guardRedirects = false; // redirects only within the first URL's origin
    CertificateCheck certificateCheck;
    std::shared_ptr<HttpCancelToken> cancelToken;
};

struct ExchangeResult {
    std::optional<HttpErrorKind> failure;
    QString message;
    std::optional<HttpResponse> response; // the answer; with a refused redirect, its 3xx head
    std::optional<QUrl> refusedRedirect;
};

struct SocketDeleter {
    void operator()(QTcpSocket* socket) const;
};
using SocketPtr = std::unique_ptr<QTcpSocket, SocketDeleter>;

// One open connection: a QTcpSocket, or a QSslSocket for https.
struct Connection {
    SocketPtr socket;
    QString origin;
    bool tls = false;
    bool platformTrusted = false; // the platform's verification accepted the certificate
    QElapsedTimer idleSince;
};

class Exchange;

// The connections a client keeps open between requests, and the exchanges it runs. Shared
// by the client and its exchanges; closed when the client goes, and when the application quits.
class Connections : public QObject, public std::enable_shared_from_this<Connections> {
public:
    Connections();
    ~Connections() override;
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    std::unique_ptr<Connection> take(const QString& origin);
    void keep(std::unique_ptr<Connection> connection);
    void enroll(const std::shared_ptr<Exchange>& exchange);
    void leave(const Exchange* exchange);
    // An ended exchange whose awaiting coroutine resumes on a later turn: at quit that turn
    // never comes, so the quit resumes it instead.
    void resumeLater(const std::shared_ptr<Exchange>& exchange);
    // Ends every running exchange as cancelled, for the reason given, and drops the kept
    // connections.
    void close(const QString& why = QStringLiteral("the client was closed"));
    bool closed() const { return m_closed; }
    // The application quits: its event loop is gone, so what awaits an exchange goes on at
    // once instead of on a turn that never comes.
    bool quitting() const { return m_quitting; }

private:
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::vector<std::weak_ptr<Exchange>> m_running;
    std::vector<std::weak_ptr<Exchange>> m_resuming;
    bool m_closed = false;
    bool m_quitting = false;
};

// One request on the wire. Started once; finished exactly once, with a result; the coroutine
// that awaits it resumes on a later turn of the event loop, never inside a socket's signal.
class Exchange : public QObject, public std::enable_shared_from_this<Exchange> {
public:
    Exchange(std::shared_ptr<Connections> connections, ExchangePlan plan);
    ~Exchange() override;

    void start();
    void abandon(const QString& why);
    bool finished() const { return m_finished; }
    // Resumes the coroutine that awaits the ended exchange, if it has not been resumed yet.
    void resumeWaiting();
    ExchangeResult takeResult() { return std::move(m_result); }

    // Holds the exchange by plain pointer: the awaiting frame keeps it alive, and g++ 12 may
    // destroy a braced temporary of a co_await twice, which would drop an owning reference
    // that was never taken.
    struct Ended {
        Exchange* exchange;
        bool await_ready() const noexcept {
            return exchange->m_finished && exchange->m_connections->quitting();
        }
        void await_suspend(std::coroutine_handle<> awaiting) const;
        void await_resume() const noexcept {}
    };

private:
    enum class Phase { connecting, sending, receiving };

    void beginHop();
    void openConnection();
    void attach();
    void connectionReady();
    void startSending();
    void writeMore();
    void startReceiving();
    void drain();
    void feed(QByteArrayView bytes);
    void headArrived();
    void replyDone(bool moreFollows);
    void socketEnded(bool closedByPeer, const QString& why, int socketError);
    void readerFailed();
    void checkFloor();
    void fail(HttpErrorKind kind, QString message);
    void succeed(HttpResponse response);
    void finish();
    void dropConnection();
    void keepOrDropConnection(bool reusable);
    void armPhase(int ms);
    qint64 pendingWrites() const;
    bool vetCertificate(bool platformTrusted);

    std::shared_ptr<Connections> m_connections;
    ExchangePlan m_plan;
    QUrl m_first;
    QUrl m_url;
    QByteArray m_method;
    QByteArray m_body;
    QByteArray m_head;       // of the current hop
    qsizetype m_written = 0; // of head and body, handed to the socket
    std::unique_ptr<Connection> m_connection;
    bool m_reused = false;
    bool m_certificateChecked = false;
    int m_hops = 0;
    int m_resends = 0;
    Phase m_phase = Phase::connecting;
    std::unique_ptr<http_wire::ReplyReader> m_reader;
    std::optional<QUrl> m_redirectTo;
    QTimer m_phaseTimer;
    QTimer m_deadlineTimer;
    QTimer m_floorTimer;
    QElapsedTimer m_clock;
    qint64 m_moved = 0;
    std::deque<std::pair<qint64, qint64>> m_samples; // (ms since start, bytes moved then)
    QByteArray m_scratch;
    QPointer<HttpCancelToken> m_token;
    bool m_started = false;
    bool m_finished = false;
    ExchangeResult m_result;
    std::coroutine_handle<> m_waiting;
};

} // namespace kelvory::http_detail
