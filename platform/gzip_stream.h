#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace kelvory {

// Appends `data` to `out` unless that would take `out` past `limit` bytes (then false, and
// nothing is appended). The buffer grows by doubling but never past the limit: while it grows
// the old and the new block both live, and a body over the limit fails anyway.
bool appendWithin(QByteArray& out, QByteArrayView data, qint64 limit);

// Inflates a gzip body as it arrives, member after member: RFC 1952 lets a file hold several,
// one after the other, and each is part of the body. What comes out is bounded by the limit
// as it is made, so a small body that inflates to gigabytes stops at the limit.
class GzipStream {
public:
    enum class Result { ok, tooLarge, malformed };

    explicit GzipStream(qint64 limit);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Inflates the next compressed bytes, appending what they give to `out`. After a failure
    // the stream takes nothing more.
    Result feed(QByteArrayView compressed, QByteArray& out);
    // Whether what was fed so far ends where a member ends: a body that stops inside one was cut.
    bool endsCleanly() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    qint64 m_limit;
};

} // namespace kelvory
