// The sync reply reader on replies built in the reply's own shape (see SyncSkeleton), which
// reaches every record and key spelling far sooner than raw text does. A reply the reader
// accepts reads the same after a trip through its text.
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sync_skeleton.h"
#include "platform/app_error.h"
#include "session/sync/sync_response.h"

using namespace kelvory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    FuzzedDataProvider input(data, size);
    fuzz::SyncSkeleton skeleton(
        input, [](FuzzedDataProvider& in, bool) { return in.ConsumeRandomLengthString(64); });
    const OrderedJson reply = skeleton.reply();
    const std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string first;
    try {
        first = fuzz::syncSummary(readSyncReply(text).response);
    } catch (const AppError& e) {
        fuzz::check(e.code() == QStringLiteral("sync_missing_profile") ||
                        e.code() == QStringLiteral("sync_type_error"),
                    "unexpected sync error code", e.code());
        return 0;
    }
    const std::string again = fuzz::syncSummary(parseSyncResponse(OrderedJson::parse(text)));
    fuzz::check(again == first, "a reply reads otherwise after a trip through its text",
                QString::fromStdString(text));
    return 0;
}
