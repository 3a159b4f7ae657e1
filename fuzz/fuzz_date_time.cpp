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

// 100,000,000 days either side of the epoch, the range the reader keeps to.
constexpr std::int64_t kLimitMicros = std::int64_t{8'640'000'000'000} * 1'000'000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    const QString text = fuzz::text(data, size);
    if (const auto parsed = DateTime::parseIso8601(text)) {
        checkRoundTrip(*parsed, "a parsed date does not round-trip");
    }
    if (size >= 9) {
        std::int64_t micros = 0;
        std::memcpy(&micros, data, sizeof micros);
        const DateTime instant = DateTime::fromMicrosSinceEpoch(micros, (data[8] & 1) != 0);
        if (micros >= -kLimitMicros && micros <= kLimitMicros) {
            checkRoundTrip(instant, "a written instant does not read back");
        } else {
            // Beyond the range a value may hold: written without fault, never read back as
            // another instant.
            const QString written = instant.toIso8601();
            fuzz::check(!DateTime::parseIso8601(written), "an instant beyond the range reads back", written);
        }
    }
    return 0;
}
