#include "session/standalone/standalone_unlock_notice.h"

#include "session/standalone/standalone_vault_controller.h"

namespace kelvory {

void StandaloneUnlockNotice::set(Reason reason) {
    if (reason != m_reason) {
        m_reason = reason;
        emit changed();
    }
}

const Provider<StandaloneUnlockNotice> standaloneUnlockNoticeProvider{
    "standaloneUnlockNoticeProvider", [](ProviderContainer& c) {
        auto notice = std::make_shared<StandaloneUnlockNotice>();
        const std::shared_ptr<StandaloneVaultController> vault = c.read(StandaloneVaultControllerProvider);
        // Open again: the reason no longer holds, and the next lock says nothing of it.
        QObject::connect(vault.get(), &StandaloneVaultController::changed, notice.get(),
                         [notice = notice.get(), controller = vault.get()] {
                             if (std::holds_alternative<StandaloneVaultLoaded>(controller->state())) {
                                 notice->clear();
                             }
                         });
        return notice;
    }};

} // namespace kelvory
