/*
 * Drives an incremental parser of HTTP/1.x replies and checks the bytes built for a request head.
 * The reply tests are tables of raw bytes run through readReply, which feeds one ReplyReader piece
 * by piece until it reports done or failed and copies the outcome into a Read. Each case runs once
 * whole and once a byte at a time, so a result that depends on where the input is split shows up.
 * Compressed bodies are made on the spot with zlib.
 */
#include "platform/http_wire.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace kelvory::http_wire;

namespace {

// Compresses in a single call: deflateBound gives the worst-case size for these settings, so the
// buffer has room for all output and Z_FINISH can end the stream at once.
QByteArray gzipped(const QByteArray& plain) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    // This has to run before deflateBound, whose answer depends on the settings made here.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(plain.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer from the upper bound to the bytes written; the zero padding would otherwise
    // count in Content-Length and follow the gzip stream.
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

// Only a reply that ended in done fills body, rest and keeps; after a failure they hold these
// defaults, and only last and failure tell anything.
struct Read {
    ReplyReader::Event last = ReplyReader::Event::needMore;
    int status = 0;
    QByteArray body;
    QByteArray rest; // what followed the reply
    bool keeps = false;
    ReplyFailure failure = ReplyFailure::none;
};

// Feeds the bytes in pieces of `step` (the network splits a reply anywhere), then the end of the
// connection when `closes`.
Read readReply(const QByteArray& bytes, qsizetype step, ReplyBounds bounds, bool closes) {
    ReplyReader reader(bounds);
    Read out;
    // There is no step in the loop header because the body moves `at` by what the reader consumed.
    for (qsizetype at = 0; at < bytes.size() && out.last != ReplyReader::Event::done &&
                           out.last != ReplyReader::Event::failed;) {
        QByteArrayView piece = QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at));
        const qsizetype given = piece.size();
        // The head is reported as an event of its own while body bytes may still be waiting in the
        // same piece, so the reader is called again on what is left of it.
        do {
            out.last = reader.read(piece);
        } while (out.last == ReplyReader::Event::head);
        // read shortens piece from the front, so the difference is what it consumed. In the first
        // framing case, read whole, 8 bytes stay in piece, and `at` stops just before the second
        // "HTTP/1.1".
        at += given - piece.size();
        if (out.last == ReplyReader::Event::done) {
            out.rest = bytes.mid(at);
        } else {
            // Together with the addition above this moves `at` by the full piece, so the loop goes
            // forward whatever the reader left unread.
            at += piece.size();
        }
    }
    // A body with neither length nor chunks is complete only when the connection ends, so end()
    // can still turn needMore into done, or into a truncated failure.
    if (closes && out.last != ReplyReader::Event::done && out.last != ReplyReader::Event::failed) {
        out.last = reader.end();
    }
    out.status = reader.head().status;
    out.failure = reader.failure();
    if (out.last == ReplyReader::Event::done) {
        out.body = reader.takeBody();
        out.keeps = reader.keepsConnection();
    }
    return out;
}

// Holds the status line only. Cases add their headers and the blank line, so kOk followed by one
// more line end is a head without headers.
const QByteArray kOk = "HTTP/1.1 200 OK\r\n";

} // namespace

// Every framing reads the same whole or split at every byte, and says whether the connection
// can carry the next request.
TEST(ReplyReader, ReadsEveryFramingWholeOrSplitAnywhere) {
    const QByteArray json = R"({"a":[1,2,3],"b":"text"})";
    struct Case {
        const char* what;
        QByteArray bytes;
        ReplyBounds bounds;
        bool closes;
        int status;
        QByteArray body;
        bool keeps;
        QByteArray rest;
    };
    // The values are the body limit, whether the reply answers a HEAD request, and whether gzip
    // was offered. The HEAD case passes with a limit of 1 although 99 bytes are announced, since
    // no body follows.
    const ReplyBounds plain{1024, false, false};
    const Case cases[] = {
        {"by length, another reply behind it", kOk + "Content-Length: 4\r\n\r\nbodyHTTP/1.1", plain, false,
         200, "body", true, "HTTP/1.1"},
        {"chunked with extensions and trailers",
         kOk + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: v\r\n\r\n", plain, false,
         200, "abcde", true, ""},
        {"to the end of the connection", kOk + "\r\nall of it", plain, true, 200, "all of it", false, ""},
        {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nok",
         plain, false, 200, "ok", true, ""},
        {"HEAD announces what it does not send",
         kOk + "Content-Length: 99\r\n\r\n",
         {1, true, false},
         false,
         200,
         "",
         true,
         ""},
        {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", plain, false, 204, "", true,
         ""},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", plain, false, 200, "x", false,
         ""},
        {"Connection: close", kOk + "Connection: close\r\nContent-Length: 1\r\n\r\nx", plain, false, 200, "x",
         false, ""},
        {"gzip, offered",
         kOk + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gzipped(json).size()) +
             "\r\n\r\n" + gzipped(json),
         {1024, false, true},
         false,
         200,
         json,
         true,
         ""},
        {"gzip, not offered", kOk + "Content-Encoding: gzip\r\nContent-Length: 3\r\n\r\nxyz", plain, false,
         200, "xyz", true, ""},
        {"bare line feeds", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n1\nz\n0\n\n", plain, false, 200,
         "z", true, ""},
    };
    for (const Case& c : cases) {
        // Both values need the same type for the braced list to be deduced, hence qsizetype{1}.
        for (const qsizetype step : {c.bytes.size(), qsizetype{1}}) {
            SCOPED_TRACE(std::string(c.what) + (step == 1 ? ", a byte at a time" : ", whole"));
            const Read r = readReply(c.bytes, step, c.bounds, c.closes);
            ASSERT_EQ(r.last, ReplyReader::Event::done);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.keeps, c.keeps);
            EXPECT_EQ(r.rest, c.rest);
        }
    }
}

// Whatever is over a bound, unreadable or cut fails with its reason, also when it comes a byte
// at a time.
TEST(ReplyReader, RefusesWhatIsOverItsBoundUnreadableOrCut) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool closes;
        ReplyFailure failure;
    };
    // Chunk sizes are hexadecimal: the 12 digits of the oversized chunk below mean 2^44, whose low
    // 32 bits are all zero and would pass for the last chunk if narrowed.
    const QByteArray chunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        {"a length over the limit", kOk + "Content-Length: 11\r\n\r\n", false, ReplyFailure::tooLarge},
        {"a chunk over the limit", chunked + "100000000000\r\n", false, ReplyFailure::tooLarge},
        {"chunks that add up over it", chunked + "6\r\n123456\r\n6\r\n", false, ReplyFailure::tooLarge},
        {"an endless body over it", kOk + "\r\n" + QByteArray(11, 'x'), false, ReplyFailure::tooLarge},
        {"gzip that inflates over it",
         kOk + "Content-Encoding: gzip\r\n\r\n" + gzipped(QByteArray(4096, '\0')), true,
         ReplyFailure::tooLarge},
        {"a head without end", kOk + "X: " + QByteArray(kMaxReplyHead, 'h'), false, ReplyFailure::tooLarge},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n", false, ReplyFailure::malformed},
        {"a chunk size that is no number", chunked + "zz\r\n", false, ReplyFailure::malformed},
        {"two lengths", kOk + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", false,
         ReplyFailure::malformed},
        {"a chunk without its line end", chunked + "1\r\nabc\r\n", false, ReplyFailure::malformed},
        {"cut inside the head", kOk + "Content-Le", true, ReplyFailure::truncated},
        {"cut before the length", kOk + "Content-Length: 5\r\n\r\nabc", true, ReplyFailure::truncated},
        {"cut before the last chunk", chunked + "1\r\na\r\n", true, ReplyFailure::truncated},
        {"gzip cut short", kOk + "Content-Encoding: gzip\r\n\r\n" + gzipped("0123456789").left(12), true,
         ReplyFailure::truncated},
    };
    for (const Case& c : cases) {
        for (const qsizetype step : {c.bytes.size(), qsizetype{1}}) {
            SCOPED_TRACE(std::string(c.what) + (step == 1 ? ", a byte at a time" : ", whole"));
            // The limit of 10 counts inflated bytes: "gzip cut short" delivers 12 compressed bytes
            // and must fail as truncated, not as too large. Chunks are judged by their announced
            // size, as 6 + 6 is refused before any data of the second one arrives.
            const Read r = readReply(c.bytes, step, {10, false, true}, c.closes);
            EXPECT_EQ(r.last, ReplyReader::Event::failed);
            EXPECT_EQ(r.failure, c.failure);
        }
    }
}

TEST(HttpWire, TheRequestHeadRefusesHeadersThatWouldBreakItsFraming) {
    // Covers what the request line and Host must keep or drop: the brackets and port stay, %2B and
    // %20 stay encoded, and the fragment is not sent.
    const QUrl url(QStringLiteral("http://[::1]:8080/a/c?q=a%2Bb%20c#frag"));
    EXPECT_EQ(requestHead("GET", url, {{"Accept", "*/*"}}),
              "GET /a/c?q=a%2Bb%20c HTTP/1.1\r\nHost: [::1]:8080\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(requestHead("GET", QUrl("https://example.com"), {}),
              "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
    // A line end inside a value would start another header. The whole head comes back empty rather
    // than a repaired one, so callers have to check for empty before sending.
    EXPECT_TRUE(requestHead("GET", url, {{"Authorization", "Bearer t\r\nX-Injected: 1"}}).isEmpty());
    EXPECT_TRUE(requestHead("GET", url, {{"Bad Name", "v"}}).isEmpty());
    EXPECT_TRUE(requestHead("GE T", url, {}).isEmpty());
}
