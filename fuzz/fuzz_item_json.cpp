// The stored item form: whatever the reader accepts is written and read back to the same
// item, byte for byte in its written form.
#include "core/item_json.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/app_error.h"
#include "platform/date_time.h"

using namespace kelvory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    const auto json = fuzz::parseJson(data, size);
    if (!json) {
        return 0;
    }
    const DateTime now = DateTime::utcFromFields(2026, 1, 2, 3, 4, 5);
    std::optional<VaultItem> item;
    try {
        item = itemFromJson(*json, now);
    } catch (const AppError& e) {
        fuzz::check(e.code() == QStringLiteral("invalid_item_json"), "unexpected item error code", e.code());
        return 0;
    }
    const std::string written = itemToJsonText(*item);
    const VaultItem back = itemFromJson(OrderedJson::parse(written), now);
    fuzz::check(itemToJsonText(back) == written, "an item does not round-trip",
                QString::fromStdString(written + "\nread back as\n" + itemToJsonText(back)));
    return 0;
}
