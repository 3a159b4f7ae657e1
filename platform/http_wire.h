#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvory::http_wire {

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// The request line and header section of an HTTP/1.1 request, ending in the empty line. The
// target is the URL's path and query as Qt encodes them ("/" for an empty path); `headers`
// come after Host in their order. Empty when a name or value would break the framing (a line
// break or a NUL in it, or a name that is no token).
QByteArray requestHead(const QByteArray& method, const QUrl& url, const HeaderList& headers);

// The value of a Host header for the URL: the host (IPv6 literals in brackets, names in ACE
// form), with the port when the URL names one.
QByteArray hostHeader(const QUrl& url);

// How a reply that could not be read failed.
enum class ReplyFailure {
    none,
    tooLarge,  // the head or the body went over its bound
    malformed, // not HTTP/1.x, or framing that cannot be read
    truncated, // the connection ended before the framing said the reply was complete
};

struct ReplyBounds {
    qint64 maxBody = 0;      // the most the body may hold, once decoded
    bool head = false;       // the request was HEAD: the reply has no body whatever it announces
    bool decodeGzip = false; // the request offered gzip: a gzip body is inflated
};

struct ReplyHead {
    int status = 0;
    int minorVersion = 1;
    HeaderList headers; // as received, in order
    // The first value of a header, compared case-insensitively.
    std::optional<QByteArray> value(QByteArrayView name) const;
};

// Reads one reply from a connection's bytes as they arrive, in bounded memory: the head up to
// kMaxReplyHead, the body (by Content-Length, chunked, or up to the end of the connection,
// inflated when it is gzip and that was offered) never beyond its bound, with no room taken
// ahead of what has arrived. Interim (1xx) replies are skipped.
class ReplyReader {
public:
    enum class Event {
        needMore, // everything given was taken
        head,     // the final head is complete (the body may follow)
        done,     // the reply is complete
        failed,   // see failure()
    };
    explicit ReplyReader(ReplyBounds bounds);
    ~ReplyReader();
    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;

    // Takes bytes from the front of `input` up to the next event; what follows a complete
    // reply stays in `input`.
    Event read(QByteArrayView& input);
    // The connection ended: done for a body that runs to the end, failed (truncated) for any
    // other that is not complete.
    Event end();

    bool sawAnything() const { return m_sawAnything; }
    bool headComplete() const { return m_headDone; }
    const ReplyHead& head() const { return m_head; }
    // The announced length of the body, when the reply has one and it counts raw bytes.
    std::optional<qint64> announcedLength() const { return m_announced; }
    bool inflated() const { return m_inflater != nullptr; }
    ReplyFailure failure() const { return m_failure; }
    const QString& failureText() const { return m_failureText; }
    // Whether the connection can carry another request once the reply is done.
    bool keepsConnection() const;
    // The body as read so far, with room behind it for a JSON reader's padding once complete.
    QByteArray takeBody();

private:
    enum class State {
        statusLine,
        headers,
        length,
        chunkSize,
        chunkData,
        chunkEnd,
        trailers,
        untilEnd,
        done,
        failed
    };
    Event fail(ReplyFailure failure, QString text);
    Event finishHead();
    bool takeLine(QByteArrayView& input, QByteArray& line, bool& complete);
    bool consumeBody(QByteArrayView bytes);
    bool appendDecoded(const char* data, qsizetype size);
    Event complete();

    ReplyBounds m_bounds;
    State m_state = State::statusLine;
    ReplyHead m_head;
    QByteArray m_line;
    qint64 m_headBytes = 0;
    bool m_sawAnything = false;
    bool m_headDone = false;
    bool m_closeDelimited = false;
    bool m_connectionClose = false;
    std::optional<qint64> m_announced;
    qint64 m_remaining = 0; // of the body by length, or of the current chunk
    qint64 m_rawBytes = 0;
    QByteArray m_body;
    struct Inflater;
    std::unique_ptr<Inflater> m_inflater;
    ReplyFailure m_failure = ReplyFailure::none;
    QString m_failureText;
};

// The most a reply's status line, headers and trailers may take.
inline constexpr qint64 kMaxReplyHead = 64 * 1024;

} // namespace kelvory::http_wire
