#pragma once

#include "core/secure_storage.h"
#include "platform/clock_providers.h"
#include "platform/manual_clock.h"
#include "platform/provider_container.h"
#include "tests/support/memory_secret_store.h"

#include <memory>
#include <vector>

namespace kelvory::test {

// A store that answers on a later turn of the event loop, as the real one does, so that a
// notifier can be seen while it loads.
class DeferredSecretStore final : public SecretStore {
public:
    explicit DeferredSecretStore(std::shared_ptr<MemorySecretStore> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<SecretRead> read(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return co_await m_inner->read(key);
    }
    QCoro::Task<> write(QString key, QString value) override { return m_inner->write(key, value); }
    QCoro::Task<> remove(QString key) override { return m_inner->remove(key); }
    QCoro::Task<> removeAll() override { return m_inner->removeAll(); }
    QCoro::Task<> probe() override { return m_inner->probe(); }

private:
    std::shared_ptr<MemorySecretStore> m_inner;
};

// A state container over an in-memory secure store and a manual clock: what the session
// units of a test share.
struct SessionWorld {
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(store);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<ProviderContainer> container;

    // secretStore: a store of files (on a small disk) in place of the memory one.
    explicit SessionWorld(std::vector<ProviderOverride> extra = {}, bool deferred = false,
                          std::shared_ptr<SecretStore> secretStore = nullptr) {
        if (deferred) {
            storage = std::make_shared<SecureStorage>(std::make_shared<DeferredSecretStore>(store));
        }
        if (secretStore) {
            storage = std::make_shared<SecureStorage>(std::move(secretStore));
        }
        extra.push_back(ProviderOverride::withValue(SecureStorageProvider, storage));
        for (auto& o : manualClockOverrides(clock)) {
            extra.push_back(std::move(o));
        }
        container = std::make_unique<ProviderContainer>(std::move(extra));
    }
    ProviderContainer& c() { return *container; }
};

} // namespace kelvory::test
