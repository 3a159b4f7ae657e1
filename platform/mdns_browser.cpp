#include "platform/mdns_browser.h"

namespace kelvory {

std::optional<QString> MdnsService::txtValue(const QString& key) const {
    for (const MdnsTxtEntry& entry : txt) {
        // A key that appears again later is ignored: the first one counts.
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0) {
            return entry.value;
        }
    }
    return std::nullopt;
}

const Provider<MdnsBrowserFactory> mdnsBrowserFactoryProvider{
    "mdnsBrowserFactoryProvider", [](ProviderContainer&) { return createAvahiBrowserFactory(); }};

} // namespace kelvory
