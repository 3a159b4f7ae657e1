#include "platform/gzip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace kelvory {

bool appendWithin(QByteArray& out, QByteArrayView data, qint64 limit) {
    const qint64 needed = qint64{out.size()} + data.size();
    if (needed > limit) {
        return false;
    }
    if (needed > out.capacity()) {
        out.reserve(
            static_cast<qsizetype>(std::min(std::max<qint64>(qint64{out.size()} * 2, needed), limit)));
    }
    out.append(data);
    return true;
}

struct GzipStream::State {
    z_stream z{};
    bool open = false;
    bool failed = false;
    bool inMember = false; // a member has begun and not yet ended
    std::array<char, 64 * 1024> buffer{};
};

GzipStream::GzipStream(qint64 limit) : m_state(std::make_unique<State>()), m_limit(limit) {
    // 16 + the window bits: a gzip wrapper, checked (CRC-32 and length) at each member's end.
    m_state->open = inflateInit2(&m_state->z, 16 + MAX_WBITS) == Z_OK;
    m_state->failed = !m_state->open;
}

GzipStream::~GzipStream() {
    if (m_state->open) {
        inflateEnd(&m_state->z);
    }
}

GzipStream::Result GzipStream::feed(QByteArrayView compressed, QByteArray& out) {
    State& s = *m_state;
    if (s.failed) {
        return Result::malformed;
    }
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    s.z.avail_in = static_cast<uInt>(compressed.size());
    // Until the input is used up and inflate has nothing left to give: a full output buffer
    // may leave output waiting inside zlib after the last input byte went in.
    bool outputWaits = false;
    while (s.z.avail_in > 0 || outputWaits) {
        if (!s.inMember) {
            s.inMember = true;
            if (inflateReset(&s.z) != Z_OK) {
                s.failed = true;
                return Result::malformed;
            }
        }
        s.z.next_out = reinterpret_cast<Bytef*>(s.buffer.data());
        s.z.avail_out = static_cast<uInt>(s.buffer.size());
        const int status = inflate(&s.z, Z_NO_FLUSH);
        const auto made = static_cast<qsizetype>(s.buffer.size() - s.z.avail_out);
        // What came out before a damaged spot counts first: however the network splits the
        // body, the limit is reached at the same byte.
        if (!appendWithin(out, QByteArrayView(s.buffer.data(), made), m_limit)) {
            s.failed = true;
            return Result::tooLarge;
        }
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            s.failed = true;
            return Result::malformed;
        }
        outputWaits = status == Z_OK && s.z.avail_out == 0;
        if (status == Z_STREAM_END) {
            s.inMember = false; // what follows, if anything, is the next member
        } else if (status == Z_BUF_ERROR && made == 0) {
            if (s.z.avail_in == 0) {
                break; // nothing was waiting after all
            }
            s.failed = true; // no progress with input left: cannot happen with a sound stream
            return Result::malformed;
        }
    }
    return Result::ok;
}

bool GzipStream::endsCleanly() const {
    return !m_state->failed && !m_state->inMember;
}

} // namespace kelvory
