#include "platform/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace kelvory {

std::optional<SecureBytes> inflateData(std::span<const std::uint8_t> data, DeflateWrapping wrapping,
                                       std::size_t maxSize, InflateFailure* failure) {
    const auto fail = [failure](InflateFailure why) -> std::optional<SecureBytes> {
        if (failure != nullptr) {
            *failure = why;
        }
        return std::nullopt;
    };
    if (data.size() > UINT_MAX) {
        return fail(InflateFailure::tooLarge);
    }
    z_stream stream{};
    const int windowBits = wrapping == DeflateWrapping::raw    ? -MAX_WBITS
                           : wrapping == DeflateWrapping::gzip ? 16 + MAX_WBITS
                                                               : MAX_WBITS;
    if (inflateInit2(&stream, windowBits) != Z_OK) {
        return fail(InflateFailure::malformed);
    }
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    // The buffer grows with what really inflates. gzip's trailer states the inflated size, but
    // only as the sender's word (modulo 2^32): sized from it, a small member that lies asks for
    // hundreds of megabytes, zero-filled, before its length check refuses it.
    constexpr std::size_t kFirstCap = std::size_t(4) << 20;
    const std::size_t first = std::min(std::max<std::size_t>(data.size() * 4, 256), kFirstCap);
    SecureBytes out(std::min(first, maxSize + 1));
    std::size_t produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (produced == out.size()) {
            if (out.size() > maxSize) {
                break;
            }
            SecureBytes bigger(std::min(out.size() * 2, maxSize + 1));
            std::copy_n(out.data(), produced, bigger.data());
            out = std::move(bigger);
        }
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        const uInt before = stream.avail_out;
        status = inflate(&stream, Z_NO_FLUSH);
        produced += before - stream.avail_out;
        if (status == Z_BUF_ERROR && stream.avail_in == 0) {
            break; // truncated input
        }
        if (status == Z_BUF_ERROR) {
            status = Z_OK; // output full; grow and go on
        }
    }
    inflateEnd(&stream);
    if (produced > maxSize) {
        return fail(InflateFailure::tooLarge);
    }
    if (status != Z_STREAM_END) {
        return fail(InflateFailure::malformed);
    }
    if (produced == out.size()) {
        return out;
    }
    return out.mid(0, produced);
}

} // namespace kelvory
