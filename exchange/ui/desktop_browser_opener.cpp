#include "exchange/ui/desktop_browser_opener.h"

#include <QDesktopServices>

namespace kelvory {

bool DesktopBrowserOpener::openUrl(const QUrl& url) {
    // Only sign-in pages of the services are ever opened here.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}

ProviderOverride desktopBrowserOverride() {
    return ProviderOverride::withValue<BrowserOpener>(browserOpenerProvider,
                                                      std::make_shared<DesktopBrowserOpener>());
}

} // namespace kelvory
