#pragma once

// The transport under HttpClient: one request and its answer (with the redirects it follows)
// on libcurl's multi interface, driven by this thread's event loop. Internal to the platform.

#include "platform/http_client.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <array>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

typedef void CURLM;
typedef void CURL;
struct curl_slist;

namespace kelvory {
class GzipStream;
}

namespace kelvory::http_detail {

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// What an exchange sends and how long it may take; everything already taken from the request
// and the client's options.
struct ExchangePlan {
    QByteArray method; // upper case
    QUrl url;
    HeaderList headers; // no Content-Length: the transport frames the body
    QByteArray body;
    int connectTimeoutMs = 0;
    int sendTimeoutMs = 0;
    int receiveTimeoutMs = 0;
    int deadlineMs = 0;
    qint64 deadlineGrowthBytesPerSecond = 0;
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
    bool requestWentOut = false; // a connection took the request: the server may have read it
};

class Exchange;

// The connections a client keeps open between requests (one curl multi handle, so two clients
// with different TLS policies never share a connection the other has vetted), and the
// exchanges it runs. Shared by the client and its exchanges; closed when the client goes, and
// when the application quits.
class Connections : public QObject, public std::enable_shared_from_this<Connections> {
public:
    Connections();
    ~Connections() override;
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    CURLM* multi() const { return m_multi; }
    void enroll(const std::shared_ptr<Exchange>& exchange);
    void leave(const Exchange* exchange);
    // An ended exchange whose awaiting coroutine resumes on a later turn: at quit that turn
    // never comes, so the quit resumes it instead.
    void resumeLater(const std::shared_ptr<Exchange>& exchange);
    // Ends every running exchange as cancelled, for the reason given.
    void close(const QString& why = QStringLiteral("the client was closed"));
    bool closed() const { return m_closed; }
    // The application quits: its event loop is gone, so what awaits an exchange goes on at
    // once instead of on a turn that never comes.
    bool quitting() const { return m_quitting; }

    // Lets curl act on a socket (or on its timer) and hands the transfers that ended to their
    // exchanges. Never called from inside one of curl's callbacks.
    void act(qintptr socket, int events);
    // A transfer to the origin may start now (true), or waits until one of those running ends
    // (false; the exchange is started then).
    bool admit(const std::shared_ptr<Exchange>& exchange, const QString& origin);
    void release(const QString& origin);

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    friend struct CurlCallbacks;
    void watch(qintptr socket, int what);
    void unwatch(qintptr socket);
    void collectEnded();

    CURLM* m_multi = nullptr;
    QHash<qintptr, Watch> m_watches;
    QTimer m_timer;
    std::vector<std::weak_ptr<Exchange>> m_running;
    std::vector<std::weak_ptr<Exchange>> m_resuming;
    QHash<QString, int> m_transfers; // running, per origin
    std::deque<std::pair<QString, std::weak_ptr<Exchange>>> m_queued;
    bool m_closed = false;
    bool m_quitting = false;
};

// One request on the wire. Started once; finished exactly once, with a result; the coroutine
// that awaits it resumes on a later turn of the event loop, never inside curl's callbacks.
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
    // curl ended the current hop's transfer with this code.
    void transferEnded(int code);
    CURL* transfer() const { return m_easy; }
    // Its turn came: the hop's transfer starts.
    void admitted();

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
    friend struct CurlCallbacks;
    // What curl's callbacks hand on; none of them calls back into curl.
    bool tookBody(const char* data, std::size_t size);
    bool tookHeaderLine(QByteArrayView line);
    bool progressed(qint64 downNow, qint64 upNow);
    bool connectionReady();
    void prepareTls(void* sslContext);
    int verifyChain(void* storeContext);

    enum class Phase { connecting, sending, receiving };

    void beginHop();
    bool configure();
    void startTimers();
    void hopAnswered();
    void watchTlsEnd();
    void failTransfer(int code);
    void heard(qint64 bytes);
    void checkFloor();
    void checkDeadline();
    void fail(HttpErrorKind kind, QString message);
    void succeed(HttpResponse response);
    void finish();
    void dropTransfer();
    void armPhase(int ms);
    qint64 moved() const;
    bool vetConnection();

    std::shared_ptr<Connections> m_connections;
    ExchangePlan m_plan;
    QUrl m_first;
    QUrl m_url;
    QByteArray m_method;
    QByteArray m_body;
    QByteArray m_urlText;
    QString m_proxy; // the proxy this hop goes through, none: directly
    CURL* m_easy = nullptr;
    curl_slist* m_headerList = nullptr;
    std::array<char, 256> m_errorText{}; // curl's CURL_ERROR_SIZE
    // The answer of the current hop as it arrives.
    int m_status = 0;
    HeaderList m_replyHeaders;
    QByteArray m_replyBody;
    bool m_headComplete = false;
    bool m_discardBody = false; // a redirect that will be followed: its body is no answer
    bool m_tooLarge = false;
    QString m_tooLargeWhy;
    bool m_certificateRefused = false;
    QString m_malformed;
    std::unique_ptr<GzipStream> m_gzip; // a gzip body, inflated as it comes
    bool m_readToClose = false;         // a TLS body ended by the connection's end
    bool m_closeNotified = false;       // and the peer said so

    bool m_vettedInHandshake = false;
    bool m_wentOut = false;
    int m_attempts = 0; // of this hop: curl's own resends included
    int m_proxyChallenges = 0;
    bool m_closedUnanswered = false;
    int m_hops = 0;
    Phase m_phase = Phase::connecting;
    QTimer m_phaseTimer;
    QTimer m_deadlineTimer;
    QTimer m_floorTimer;
    QElapsedTimer m_clock;
    qint64 m_movedBefore = 0; // by the hops before this one
    qint64 m_headerBytes = 0;
    qint64 m_downNow = 0;
    qint64 m_upNow = 0;
    qint64 m_downBefore = 0;                         // what came in on the hops before this one
    qint64 m_discarded = 0;                          // of a redirect's body
    std::deque<std::pair<qint64, qint64>> m_samples; // (ms since start, bytes moved then)
    QPointer<HttpCancelToken> m_token;
    bool m_started = false;
    bool m_timersStarted = false;
    QString m_turnKey;    // where this hop's connection goes, for the per-host cap
    QString m_admittedTo; // the key whose turn this transfer holds; empty: none
    bool m_finished = false;
    ExchangeResult m_result;
    std::coroutine_handle<> m_waiting;
};

} // namespace kelvory::http_detail
