// The XML inside a KeePass database, read after its file opened: the MACs prove only that
// whoever knew the password wrote it, so the XML may still be anything. The reader either
// fails with a KeePass error or gives a tree; protected values pass through the inner stream
// whatever they hold.
#include "exchange/kdbx/kdbx_error.h"
#include "exchange/kdbx/kdbx_inner_stream.h"
#include "fuzz/support/fuzz_support.h"

using namespace kelvory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    if (size == 0) {
        return 0;
    }
    // The first byte picks the version (its time form) and the inner stream.
    const int majorVersion = (data[0] & 1) != 0 ? 4 : 3;
    const std::uint32_t streamId = (data[0] & 2) != 0 ? 3 : 2;
    const QByteArray xml = fuzz::bytes(data + 1, size - 1);
    auto stream = kdbx::makeKdbxInnerStream(streamId, QByteArray(64, '\x5a'));
    try {
        const kdbx::KdbxXmlResult result = kdbx::parseKdbxXml(xml, *stream, majorVersion);
        (void)result;
    } catch (const kdbx::KdbxError&) {
        return 0;
    }
    return 0;
}
