// The inflating of gzip reply bodies: whatever the bytes, the output stays within its limit,
// and feeding them in two pieces (as the network splits them) gives what one piece gives.
#include "fuzz/support/fuzz_support.h"
#include "platform/gzip_stream.h"

#include <cstddef>
#include <cstdint>

using namespace kelvory;

namespace {

constexpr qint64 kLimit = 256 * 1024;

struct Outcome {
    GzipStream::Result result = GzipStream::Result::ok;
    bool clean = false;
    QByteArray out;
};

Outcome inflateIn(QByteArrayView data, qsizetype split) {
    GzipStream stream(kLimit);
    Outcome o;
    o.result = stream.feed(data.first(split), o.out);
    if (o.result == GzipStream::Result::ok) {
        o.result = stream.feed(data.sliced(split), o.out);
    }
    o.clean = stream.endsCleanly();
    fuzz::check(o.out.size() <= kLimit, "inflated past the limit");
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const QByteArrayView body(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const Outcome whole = inflateIn(body, 0);
    const Outcome parts = inflateIn(body, body.size() * data[0] / 255);
    fuzz::check(whole.result == parts.result, "the split changed the outcome");
    if (whole.result == GzipStream::Result::ok) {
        fuzz::check(whole.out == parts.out && whole.clean == parts.clean, "the split changed the body");
    }
    return 0;
}
