#pragma once

#include "account/secrets/secrets_state.h"

#include "core/crypto.h"
#include "core/enc_string.h"
#include "core/key_derivation.h"
#include "platform/crypto/secure_random.h"

#include "tests/account/account_world.h"
#include "tests/support/await.h"

#include <QCoroSignal>

#include <memory>

namespace kelvory::test {

// A key store unlocked with the given user key, as a sign-in leaves it.
inline std::shared_ptr<Crypto> unlockedCrypto(const SecureBytes& userKey) {
    auto crypto = std::make_shared<Crypto>();
    const SecureBytes masterKey = crypto::secureRandomKey(32);
    const SecureBytes stretched = hkdfExpand(masterKey.span(), "enc") + hkdfExpand(masterKey.span(), "mac");
    crypto->setMasterKey(masterKey);
    crypto->unlockUserKey(encryptToEncString(userKey.span(), stretched));
    return crypto;
}

// The account world with a key store unlocked with a user key the test knows, so that an
// independent peer can open what the app sends and seal what it reads.
struct SecretsWorld {
    SecureBytes userKey = crypto::secureRandomKey(64);
    std::shared_ptr<Crypto> crypto = unlockedCrypto(userKey);
    std::unique_ptr<ServicesWorld> services;

    explicit SecretsWorld(std::vector<ProviderOverride> extra = {}) {
        extra.push_back(ProviderOverride::withValue(CryptoProvider, crypto));
        services = std::make_unique<ServicesWorld>(false, std::move(extra));
    }
    ProviderContainer& c() { return services->c(); }
    FakeAccountServer& server() { return *services->account; }
    std::string seal(const QString& text) const { return encryptStringWithKey(text, userKey).toStdString(); }
    QString keyHex() const { return QString::fromLatin1(userKey.toByteArray().toHex()); }
    int gets(const QString& path) const { return static_cast<int>(services->requestsTo("GET", path).size()); }
};

// Runs the event loop until the list has ended its load.
template <typename N> void settleList(const std::shared_ptr<N>& list) {
    await([](std::shared_ptr<N> n) -> QCoro::Task<> {
        while (n->state().loading) {
            co_await qCoro(static_cast<SecretsListSignals*>(n.get()), &SecretsListSignals::changed);
        }
    }(list));
}

} // namespace kelvory::test
