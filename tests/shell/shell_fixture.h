#pragma once

#include "shell/routes.h"

#include "platform/manual_clock.h"
#include "tests/session/session_fixture.h"
#include "tests/support/memory_secret_store.h"

#include <QApplication>
#include <QSet>

#include <memory>

namespace kelvory::test {

// A store whose reads of chosen keys fail, as a keyring that stopped answering does.
class KeyFailingStore final : public SecretStore {
public:
    explicit KeyFailingStore(std::shared_ptr<MemorySecretStore> inner) : m_inner(std::move(inner)) {}
    QSet<QString> failingKeys;

    QCoro::Task<SecretRead> read(QString key) override {
        if (failingKeys.contains(key)) {
            co_return SecretRead::failed(QStringLiteral("Exception: secure_store_unavailable: test"));
        }
        co_return co_await m_inner->read(key);
    }
    QCoro::Task<> write(QString key, QString value) override { return m_inner->write(key, value); }
    QCoro::Task<> remove(QString key) override { return m_inner->remove(key); }
    QCoro::Task<> removeAll() override { return m_inner->removeAll(); }
    QCoro::Task<> probe() override { return m_inner->probe(); }

private:
    std::shared_ptr<MemorySecretStore> m_inner;
};

// A state container over an in-memory store (reads of failingKeys fail) whose route registry
// holds the placeholder of every screen.
struct ShellWorld {
    std::shared_ptr<MemorySecretStore> values = std::make_shared<MemorySecretStore>();
    std::shared_ptr<KeyFailingStore> store = std::make_shared<KeyFailingStore>(values);
    std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(store);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<ProviderContainer> container;

    explicit ShellWorld(QMap<QString, QString> stored = {}) {
        values->values = std::move(stored);
        std::vector<ProviderOverride> overrides{ProviderOverride::withValue(SecureStorageProvider, storage)};
        for (auto& o : manualClockOverrides(clock)) {
            overrides.push_back(std::move(o));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        addPlaceholderRoutes(*container->read(routeRegistryProvider));
    }
    ProviderContainer& c() { return *container; }
};

// Runs the event loop until the condition holds (or about two seconds have passed).
template <typename F> bool waitFor(F condition) {
    for (int i = 0; i < 400 && !condition(); ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return condition();
}

} // namespace kelvory::test
