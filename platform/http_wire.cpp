/*
 * Builds the head of an HTTP/1.1 request and reads the reply from whatever pieces the connection
 * delivers; it touches no socket itself. The reader is a state machine: read() gathers lines until
 * the head ends, finishHead() decides how the body is framed (none, by length, in chunks, or up to
 * the connection's end), and the body's bytes then go through consumeBody() and appendDecoded()
 * into one buffer. After the head event the caller calls read() again with the rest of its input,
 * and calls end() once the connection closes. Limits are checked as bytes are announced or arrive,
 * and a failure is final: it drops the body, and later calls report it again.
 */
#include "platform/http_wire.h"

#include "platform/memory_release.h"

#include <QHostAddress>

#include <zlib.h>

#include <algorithm>
#include <array>

namespace kelvory::http_wire {

namespace {

bool isTokenChar(char c) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(c) != std::string_view::npos;
}

bool isToken(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// A value holding one of these would end its header line early, so "a\r\nX: b" would go out as two
// headers; requestHead() refuses it instead.
bool breaksALine(QByteArrayView text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Works on a copy because an empty path has to become "/": a request line cannot have an empty
// target. Any other path has its dot segments resolved, so "/a/../b?x=1#f" goes out as "/b?x=1";
// the fragment is never sent.
QByteArray requestTarget(const QUrl& url) {
    QUrl::FormattingOptions format(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment |
                                   QUrl::FullyEncoded);
    QUrl copy = url;
    if (copy.path().isEmpty()) {
        copy.setPath(QStringLiteral("/"));
    } else {
        format |= QUrl::NormalizePathSegments;
    }
    return copy.toEncoded(format);
}

QByteArray lower(QByteArrayView text) {
    return text.toByteArray().trimmed().toLower();
}

// The comma-separated elements of every value of a header, trimmed and lower case.
std::vector<QByteArray> elementsOf(const HeaderList& headers, QByteArrayView name) {
    std::vector<QByteArray> out;
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            for (const QByteArray& piece : v.split(',')) {
                if (QByteArray e = lower(piece); !e.isEmpty()) {
                    out.push_back(std::move(e));
                }
            }
        }
    }
    return out;
}

// The elements were lowered by elementsOf() and are compared exactly here, so the element asked
// for must be given in lower case; the header's name may have any case.
bool hasElement(const HeaderList& headers, QByteArrayView name, QByteArrayView element) {
    const std::vector<QByteArray> all = elementsOf(headers, name);
    return std::find(all.begin(), all.end(), element.toByteArray()) != all.end();
}

// Room behind a complete body, so a JSON reader that reads a little past the end (simdjson's
// padding) can read the body where it is instead of from a copy.
constexpr qsizetype kBodySlack = 128;
// The smallest step the body's buffer grows by.
constexpr qsizetype kFirstBodyRoom = 16 * 1024;
// From this size on, the grown part of the body's buffer is mapped ahead on a worker: a large
// download then fills memory that is already there instead of taking each page's first write
// on the UI thread.
constexpr qsizetype kPrefaultBytes = 1024 * 1024;
// The most a chunk-size line (with its extensions) may take.
constexpr qsizetype kMaxChunkLine = 4096;
// What inflating one piece of a gzip body produces at a time.
constexpr qsizetype kInflateStep = 64 * 1024;

} // namespace

// An IPv6 address needs its brackets back, since its own colons would otherwise run into the port:
// host "::1" with port 8080 gives "[::1]:8080". Other names go out in their ASCII (punycode) form.
// A port is written whenever the URL spells one out, even if it is the scheme's default.
QByteArray hostHeader(const QUrl& url) {
    const QString host = url.host();
    QByteArray out;
    QHostAddress address;
    if (address.setAddress(host)) {
        out = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host.toLatin1() + ']'
                                                                  : host.toLatin1();
    } else {
        out = QUrl::toAce(host);
    }
    if (url.port() != -1) {
        out += ':' + QByteArray::number(url.port());
    }
    return out;
}

// Returns an empty array when the method or a header cannot be written as one well-formed line, so
// the caller must check for that before sending. It adds no framing: a request with a body needs
// its Content-Length among the headers given.
QByteArray requestHead(const QByteArray& method, const QUrl& url, const HeaderList& headers) {
    if (!isToken(method)) {
        return {};
    }
    QByteArray head = method + ' ' + requestTarget(url) + " HTTP/1.1\r\n";
    bool hostGiven = false;
    for (const auto& [name, value] : headers) {
        hostGiven = hostGiven || name.compare("Host", Qt::CaseInsensitive) == 0;
    }
    // A Host among the caller's headers replaces the derived one; writing both would put two Host
    // lines in the request.
    if (!hostGiven) {
        head += "Host: " + hostHeader(url) + "\r\n";
    }
    for (const auto& [name, value] : headers) {
        if (!isToken(name) || breaksALine(value)) {
            return {};
        }
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    return head;
}

// Gives the first match only. Where a header may be repeated, elementsOf() is what gathers all its
// values.
std::optional<QByteArray> ReplyHead::value(QByteArrayView name) const {
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return std::nullopt;
}

// Owns zlib's state for one body. zlib's internal state points back at the z_stream it was
// initialised with, so the object must stay where it was built: copying is deleted and the reader
// holds it by pointer. ready guards inflateEnd() against a stream that was never initialised.
struct ReplyReader::Inflater {
    z_stream stream{};
    bool ready = false;
    bool ended = false;
    Inflater() {
        // 32 added: a gzip or a zlib header, whichever the body has.
        ready = inflateInit2(&stream, MAX_WBITS + 32) == Z_OK;
    }
    ~Inflater() {
        if (ready) {
            inflateEnd(&stream);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// A negative limit counts as 0, which still lets a reply without body bytes through.
ReplyReader::ReplyReader(ReplyBounds bounds) : m_bounds(bounds) {
    m_bounds.maxBody = std::max<qint64>(m_bounds.maxBody, 0);
}

ReplyReader::~ReplyReader() = default;

// Frees the partial body and the inflater at once, so a failed reply cannot be mistaken for a
// short one. The text is taken by value because read() passes m_failureText itself.
ReplyReader::Event ReplyReader::fail(ReplyFailure failure, QString text) {
    m_state = State::failed;
    m_failure = failure;
    m_failureText = std::move(text);
    m_body = QByteArray();
    m_inflater.reset();
    return Event::failed;
}

// Another request may follow only when this reply was read to its framed end. A body that ran to
// the connection's end has used the connection up, whatever its headers say.
bool ReplyReader::keepsConnection() const {
    return m_state == State::done && !m_closeDelimited && !m_connectionClose;
}

QByteArray ReplyReader::takeBody() {
    // The body may have grown into the slack appendDecoded() reserved, since that makes room only
    // once the capacity is exceeded. The slack is restored here, at the cost of one move of the
    // body, before the buffer is handed over.
    if (m_body.capacity() - m_body.size() < kBodySlack) {
        m_body.reserve(m_body.size() + kBodySlack);
    }
    return std::move(m_body);
}

// Moves bytes from input to line up to and including the next newline, and sets complete when it
// found one. An unfinished line stays in the caller's buffer and goes on with the next piece.
// Returns false, with input and line untouched, when the bound would be passed. A chunk line has a
// bound of its own; the status line, headers and trailers draw on one shared budget.
bool ReplyReader::takeLine(QByteArrayView& input, QByteArray& line, bool& complete) {
    const qsizetype bound = m_state == State::chunkSize || m_state == State::chunkEnd
                                ? kMaxChunkLine
                                : static_cast<qsizetype>(kMaxReplyHead - m_headBytes);
    const qsizetype newline = input.indexOf('\n');
    const qsizetype take = newline < 0 ? input.size() : newline + 1;
    if (line.size() + take > bound) {
        return false;
    }
    line.append(input.first(take));
    input = input.sliced(take);
    if (m_state != State::chunkSize && m_state != State::chunkEnd) {
        m_headBytes += take;
    }
    complete = newline >= 0;
    if (complete) {
        line.chop(1);
        // Stripped only once the newline is there, because "\r" and "\n" may arrive in different
        // pieces. A bare "\n" ends a line as well.
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    return true;
}

// Runs at the empty line that ends a head, and chooses the state that reads the body. The order of
// the checks matters: replies that never have a body come first, then Transfer-Encoding, which
// overrides any Content-Length, then Content-Length, and with neither the body runs until the
// connection closes.
ReplyReader::Event ReplyReader::finishHead() {
    const int status = m_head.status;
    if (status >= 100 && status < 200) {
        if (status == 101) {
            return fail(ReplyFailure::malformed, QStringLiteral("a protocol switch nobody asked for"));
        }
        // An interim answer; the final one follows on the same connection.
        m_head = ReplyHead();
        // needMore tells read() to carry on with the input it has, not to return. m_headBytes is
        // not reset, so a run of interim answers shares the one bound on the head with the final
        // answer.
        m_state = State::statusLine;
        return Event::needMore;
    }
    m_headDone = true;
    const HeaderList& headers = m_head.headers;
    // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 closes it unless told
    // "keep-alive".
    m_connectionClose = hasElement(headers, "Connection", "close") ||
                        (m_head.minorVersion == 0 && !hasElement(headers, "Connection", "keep-alive"));
    // Must come before the length is read: such a reply may announce a Content-Length for a body
    // that never follows, and waiting for it would hang. The next read() returns done without
    // needing input.
    if (m_bounds.head || status == 204 || status == 304) {
        m_state = State::done;
        return Event::head;
    }
    const std::vector<QByteArray> codings = elementsOf(headers, "Transfer-Encoding");
    // Only a single gzip coding is undone. With "gzip, br", or with decodeGzip off, the body is
    // handed over as it came.
    const bool gzip = m_bounds.decodeGzip && [&] {
        const std::vector<QByteArray> encodings = elementsOf(headers, "Content-Encoding");
        return encodings.size() == 1 && (encodings[0] == "gzip" || encodings[0] == "x-gzip");
    }();
    // Compressed bytes beyond these could only inflate past the limit (a stored deflate block
    // adds 5 bytes in 64 KiB; the gzip header and trailer little more).
    const qint64 rawBound = gzip ? m_bounds.maxBody + m_bounds.maxBody / 256 + 64 * 1024 : m_bounds.maxBody;
    if (gzip) {
        m_inflater = std::make_unique<Inflater>();
        if (!m_inflater->ready) {
            return fail(ReplyFailure::malformed, QStringLiteral("no inflater for a gzip body"));
        }
    }
    if (!codings.empty()) {
        if (codings.back() == "chunked") {
            m_state = State::chunkSize;
        } else {
            m_closeDelimited = true;
            m_state = State::untilEnd;
        }
        return Event::head;
    }
    std::optional<qint64> length;
    // Repeats that agree, as in "5, 5", are accepted; differing ones leave the body's end unknown
    // and fail. The digit check keeps out signs, which toLongLong() would take, and 18 digits are
    // sure to fit in 64 bits.
    for (const QByteArray& value : elementsOf(headers, "Content-Length")) {
        bool ok = std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        const qint64 n = ok && value.size() <= 18 ? value.toLongLong(&ok) : -1;
        if (!ok || n < 0 || (length && *length != n)) {
            return fail(ReplyFailure::malformed, QStringLiteral("a Content-Length that does not read"));
        }
        length = n;
    }
    if (!length) {
        m_closeDelimited = true;
        m_state = State::untilEnd;
        return Event::head;
    }
    // Set only when the length really frames the body: appendDecoded() caps its buffer by it, and
    // end() relies on it in State::length.
    m_announced = length;
    if (*length > rawBound) {
        return fail(ReplyFailure::tooLarge, QStringLiteral("the reply announces %1 bytes").arg(*length));
    }
    m_remaining = *length;
    // A length of 0 goes straight to done, past complete(), so an empty body labelled gzip is not
    // reported as cut off.
    m_state = *length == 0 ? State::done : State::length;
    return Event::head;
}

// Adds bytes in their final form, after any inflating, and returns false without adding anything
// when they would pass maxBody. m_failureText stays empty then, which read() takes to mean too
// large.
bool ReplyReader::appendDecoded(const char* data, qsizetype size) {
    const qint64 needed = m_body.size() + static_cast<qint64>(size);
    if (needed > m_bounds.maxBody) {
        return false;
    }
    if (needed > m_body.capacity()) {
        // Room grows with what arrived, never to more than the body may hold (or than a raw
        // body announced): an announcement reserves nothing by itself.
        qint64 bound = m_bounds.maxBody;
        if (m_announced && !m_inflater) {
            bound = std::min(bound, *m_announced);
        }
        // Doubling keeps the number of moves low. A first piece of 1000 bytes reserves 16384 +
        // 128; if a raw body announced 5000 in all, it reserves 5000 + 128 instead.
        const qint64 grown = std::max<qint64>({needed, qint64{2} * m_body.capacity(), kFirstBodyRoom});
        const qsizetype room = static_cast<qsizetype>(std::max(needed, std::min(grown, bound)) + kBodySlack);
        const qsizetype before = m_body.size();
        m_body.reserve(room);
        if (m_body.capacity() - before >= kPrefaultBytes) {
            mapReservedMemorySoon(m_body.constData() + before, m_body.capacity() - before);
        }
    }
    m_body.append(data, size);
    return true;
}

// Takes body bytes with the framing already removed. m_rawBytes counts them as they came,
// compressed or not, for the check on the next chunk's size.
bool ReplyReader::consumeBody(QByteArrayView bytes) {
    m_rawBytes += bytes.size();
    if (!m_inflater) {
        return appendDecoded(bytes.data(), bytes.size());
    }
    if (m_inflater->ended) {
        return true; // what follows the compressed stream is no part of the body
    }
    z_stream& z = m_inflater->stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    std::array<char, kInflateStep> out;
    // Each turn yields at most kInflateStep bytes and checks them against the limit before the
    // next, so a small input that inflates hugely is stopped within one step of maxBody.
    while (z.avail_in > 0 && !m_inflater->ended) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible this time and is no damage to the
        // stream. Anything else sets m_failureText, which makes read() report the body as
        // malformed rather than too large.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            m_failureText = QStringLiteral("the gzip body does not inflate");
            return false;
        }
        if (!appendDecoded(out.data(), static_cast<qsizetype>(out.size() - z.avail_out))) {
            return false;
        }
        m_inflater->ended = rc == Z_STREAM_END;
        if (rc == Z_BUF_ERROR && z.avail_out != 0) {
            break;
        }
    }
    return true;
}

// The framing has reached its end, but a gzip stream has an end of its own: if that was not seen,
// the data is incomplete even though every announced byte arrived.
ReplyReader::Event ReplyReader::complete() {
    if (m_inflater && !m_inflater->ended) {
        return fail(ReplyFailure::truncated, QStringLiteral("the gzip body ends before its end"));
    }
    m_state = State::done;
    return Event::done;
}

// Consumes input and returns at the first event: head once, when the final head is complete, then
// done or failed; needMore means all input was used. Body bytes raise no event but gather in
// m_body. At done, whatever lies behind the reply is left in input.
ReplyReader::Event ReplyReader::read(QByteArrayView& input) {
    const auto bodyFailure = [this] {
        if (!m_failureText.isEmpty()) {
            return fail(ReplyFailure::malformed, m_failureText);
        }
        return fail(ReplyFailure::tooLarge,
                    QStringLiteral("the body goes over its limit of %1 bytes").arg(m_bounds.maxBody));
    };
    for (;;) {
        switch (m_state) {
        case State::done:
            return Event::done;
        case State::failed:
            return Event::failed;
        case State::statusLine:
        case State::headers:
        case State::trailers:
        case State::chunkSize:
        case State::chunkEnd: {
            if (input.isEmpty()) {
                return Event::needMore;
            }
            // Lets end() tell a connection that closed without a byte from one that closed midway
            // through the head.
            m_sawAnything = true;
            bool lineEnded = false;
            if (!takeLine(input, m_line, lineEnded)) {
                return m_state == State::chunkSize || m_state == State::chunkEnd
                           ? fail(ReplyFailure::malformed, QStringLiteral("a chunk-size line without end"))
                           : fail(ReplyFailure::tooLarge,
                                  QStringLiteral("the reply's head goes over %1 bytes").arg(kMaxReplyHead));
            }
            if (!lineEnded) {
                return Event::needMore;
            }
            const QByteArray line = std::exchange(m_line, QByteArray());
            if (m_state == State::statusLine) {
                if (line.trimmed().isEmpty()) {
                    continue; // blank lines left over before a status line
                }
                // "HTTP/1.x 200 reason"
                const bool shaped = line.size() >= 12 && line.startsWith("HTTP/1.") && line[7] >= '0' &&
                                    line[7] <= '9' && line[8] == ' ' &&
                                    std::all_of(line.begin() + 9, line.begin() + 12,
                                                [](char c) { return c >= '0' && c <= '9'; }) &&
                                    (line.size() == 12 || line[12] == ' ');
                if (!shaped) {
                    return fail(ReplyFailure::malformed, QStringLiteral("not an HTTP/1.x status line"));
                }
                // In "HTTP/1.0 404 Not Found" character 7 gives minor version 0 and characters 9
                // to 11 the status 404. The shape check above makes these positions valid.
                m_head.minorVersion = line[7] - '0';
                m_head.status = line.mid(9, 3).toInt();
                m_state = State::headers;
                continue;
            }
            if (m_state == State::headers) {
                if (line.isEmpty()) {
                    const Event e = finishHead();
                    if (e == Event::needMore) {
                        continue; // an interim answer was skipped
                    }
                    return e;
                }
                // A folded line continues the header before it: "X: a" followed by "  b" reads as
                // "a b". Without a header before it there is nothing to extend, and the line is
                // parsed like any other.
                if ((line.startsWith(' ') || line.startsWith('\t')) && !m_head.headers.empty()) {
                    m_head.headers.back().second += ' ' + line.trimmed(); // a folded line
                    continue;
                }
                const qsizetype colon = line.indexOf(':');
                // A line without a colon, or starting with one, is skipped and does not fail the
                // reply.
                if (colon > 0) {
                    m_head.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
                }
                continue;
            }
            if (m_state == State::trailers) {
                if (line.isEmpty()) {
                    return complete();
                }
                continue; // trailer fields are read over
            }
            // The line end behind a chunk's data is read as a line that must be empty. Anything
            // else means the chunk's size and its data disagree, and the next size could not be
            // found.
            if (m_state == State::chunkEnd) {
                if (!line.isEmpty()) {
                    return fail(ReplyFailure::malformed, QStringLiteral("a chunk without its line end"));
                }
                m_state = State::chunkSize;
                continue;
            }
            // A chunk-size line: hexadecimal digits, then extensions after ";".
            const qsizetype extensions = line.indexOf(';');
            // "1A;x=y" gives the digits "1A", a chunk of 26 bytes.
            const QByteArray digits = (extensions < 0 ? line : line.left(extensions)).trimmed();
            const bool hex = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            });
            if (!hex) {
                return fail(ReplyFailure::malformed, QStringLiteral("a chunk size that does not read"));
            }
            bool ok = false;
            // Fifteen hexadecimal digits stay below 2^60 and so fit in 64 bits. A longer number
            // leaves ok false and is reported below as too large, not as malformed.
            const qint64 size = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : -1;
            // The zero chunk ends the data but not the reply: the trailers up to an empty line
            // must be read too, or they would be left in front of the next reply on the
            // connection.
            if (size == 0 && ok) {
                m_state = State::trailers;
                continue;
            }
            // Checked before anything of it is read: with the raw bytes so far, and (when the
            // body is taken as it comes) with what the body already holds.
            const qint64 room = m_inflater
                                    ? m_bounds.maxBody + m_bounds.maxBody / 256 + 64 * 1024 - m_rawBytes
                                    : m_bounds.maxBody - m_body.size();
            // With a limit of 1000 and 990 bytes already held, a chunk of 0xb (11) bytes is
            // refused on its size line. For a gzip body this bounds only the compressed bytes; the
            // inflated ones are checked in appendDecoded().
            if (!ok || size > room) {
                return fail(ReplyFailure::tooLarge,
                            QStringLiteral("a chunk of 0x%1 bytes goes over the body's limit of %2 bytes")
                                .arg(QString::fromLatin1(digits))
                                .arg(m_bounds.maxBody));
            }
            m_remaining = size;
            m_state = State::chunkData;
            continue;
        }
        case State::length:
        case State::chunkData:
        case State::untilEnd: {
            if (input.isEmpty()) {
                return Event::needMore;
            }
            // Takes no more than the body or chunk still lacks, so the bytes behind it stay in
            // input for the next state or the next reply.
            const qsizetype take = m_state == State::untilEnd
                                       ? input.size()
                                       : static_cast<qsizetype>(std::min<qint64>(input.size(), m_remaining));
            if (!consumeBody(input.first(take))) {
                return bodyFailure();
            }
            input = input.sliced(take);
            if (m_state == State::untilEnd) {
                continue;
            }
            m_remaining -= take;
            // Sizes of 0 never enter these states, so m_remaining reaches 0 only by reading. A
            // body framed by length is then finished, while a chunk still has its line end to
            // come.
            if (m_remaining == 0) {
                if (m_state == State::length) {
                    return complete();
                }
                m_state = State::chunkEnd;
            }
            continue;
        }
        }
    }
}

// To be called when the connection has closed. For a body without announced framing that is the
// regular end, though a gzip body must still have reached its own. In any other unfinished state
// the reply is truncated; a finished or failed one keeps its outcome.
ReplyReader::Event ReplyReader::end() {
    switch (m_state) {
    case State::done:
        return Event::done;
    case State::failed:
        return Event::failed;
    case State::untilEnd:
        return complete();
    case State::statusLine:
    case State::headers:
        return fail(ReplyFailure::truncated,
                    m_sawAnything ? QStringLiteral("the connection closed inside the reply's head")
                                  : QStringLiteral("the connection closed before any answer"));
    // Counts bytes as they came over the wire, so for a gzip body these are compressed ones: 100
    // announced with 40 remaining reads "60 of 100".
    case State::length:
        return fail(ReplyFailure::truncated,
                    QStringLiteral("the connection closed after %1 of %2 bytes of the body")
                        .arg(*m_announced - m_remaining)
                        .arg(*m_announced));
    case State::chunkSize:
    case State::chunkData:
    case State::chunkEnd:
    case State::trailers:
        return fail(ReplyFailure::truncated,
                    QStringLiteral("the connection closed before the body's last chunk"));
    }
    return Event::failed;
}

} // namespace kelvory::http_wire
