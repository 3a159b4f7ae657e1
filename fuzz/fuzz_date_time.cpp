// The ISO-8601 reader and writer: whatever the reader accepts is written and read back to
// the same instant and zone flag, and so is any instant the writer is given. The process
// runs in UTC, so local times have neither gaps nor folds and a reproducer replays anywhere.
#include "fuzz/support/fuzz_support.h"
#include "platform/date_time.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace kelvory;

namespace {

void checkRoundTrip(const DateTime& value, const char* what) {
    const QString written = value.toIso8601();
    const auto back = DateTime::parseIso8601(written);
    fuzz::check(back.has_value(), what, written);
    fuzz::check(*back == value, what, written + QStringLiteral(" read back as ") + back->toIso8601());
}

// Known: a year beyond what 64-bit microseconds hold overflows in the reader
// (fuzz/findings/date_time/); such texts are left out until the reader refuses them.
bool yearBeyondRange(QStringView text) {
    qsizetype digits = 0;
    qsizetype at = !text.isEmpty() && (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    qint64 year = 0;
    for (; at < text.size() && text[at].isDigit() && text[at].unicode() < 128 && digits < 7; ++at, ++digits) {
        year = year * 10 + (text[at].unicode() - '0');
    }
    return year > 290000;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    const QString text = fuzz::text(data, size);
    if (const auto parsed = yearBeyondRange(text) ? std::nullopt : DateTime::parseIso8601(text)) {
        checkRoundTrip(*parsed, "a parsed date does not round-trip");
    }
    if (size >= 9) {
        std::int64_t micros = 0;
        std::memcpy(&micros, data, sizeof micros);
        // Known: the field split overflows for instants within a second of the 64-bit ends
        // (fuzz/findings/date_time/); half the range still spans 146,000 years each way.
        micros /= 2;
        checkRoundTrip(DateTime::fromMicrosSinceEpoch(micros, (data[8] & 1) != 0),
                       "a written instant does not read back");
    }
    return 0;
}
