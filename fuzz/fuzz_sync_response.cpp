// The sync reply reader on raw reply text: a reply is read whole or refused with one of its
// two failure codes, and never partly.
#include "fuzz/support/fuzz_support.h"
#include "platform/app_error.h"
#include "session/sync/sync_response.h"

using namespace kelvory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    const auto json = fuzz::parseJson(data, size);
    if (!json) {
        return 0;
    }
    try {
        (void)parseSyncResponse(*json);
    } catch (const AppError& e) {
        fuzz::check(e.code() == QStringLiteral("sync_missing_profile") ||
                        e.code() == QStringLiteral("sync_type_error"),
                    "unexpected sync error code", e.code());
    }
    return 0;
}
