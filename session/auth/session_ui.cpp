#include "session/auth/session_ui.h"

namespace kelvory {

namespace {
class NoSessionUi final : public SessionUi {
public:
    QCoro::Task<std::optional<bool>> askMasterPassword(QPointer<QObject>, PasswordCheck) override {
        co_return std::nullopt;
    }
};

class NoRemoteWipe final : public RemoteWipeGate {
public:
    QCoro::Task<bool> checkOnce() override { co_return false; }
};
} // namespace

const Provider<SessionUi> SessionUiProvider{
    "SessionUiProvider", [](ProviderContainer&) { return std::make_shared<NoSessionUi>(); }};

const Provider<RemoteWipeGate> RemoteWipeGateProvider{
    "RemoteWipeGateProvider", [](ProviderContainer&) { return std::make_shared<NoRemoteWipe>(); }};

} // namespace kelvory
