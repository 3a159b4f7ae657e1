#include "platform/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace kelvory {

std::optional<SecureBytes> inflateData(std::span<const std::uint8_t> data, DeflateWrapping wrapping,
                                       std::size_t maxSize) {
    if (data.size() > UINT_MAX) {
        return std::nullopt;
    }
    z_stream stream{};
    const int windowBits = wrapping == DeflateWrapping::raw    ? -MAX_WBITS
                           : wrapping == DeflateWrapping::gzip ? 16 + MAX_WBITS
                                                               : MAX_WBITS;
    if (inflateInit2(&stream, windowBits) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    SecureBytes out(std::min<std::size_t>(std::max<std::size_t>(data.size() * 4, 256), maxSize + 1));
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
    if (status != Z_STREAM_END || produced > maxSize) {
        return std::nullopt;
    }
    return out.mid(0, produced);
}

} // namespace kelvory
