#pragma once

#include "exchange/cloud/oauth_client.h"

#include "platform/provider_container.h"

namespace kelvory {

// The desktop's browser (QDesktopServices), for the cloud providers' sign-in pages.
class DesktopBrowserOpener final : public BrowserOpener {
public:
    bool openUrl(const QUrl& url) override;
};

// What the entry point puts behind browserOpenerProvider.
ProviderOverride desktopBrowserOverride();

} // namespace kelvory
