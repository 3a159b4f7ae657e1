#pragma once

#include "platform/provider_container.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// What a platform credential store may be told about one login.
struct LoginSummary {
    QString id;
    QString name;
    std::optional<QString> username;
    std::optional<QString> password;
    QStringList uris;
};

// Hooks through which a vault hands its logins to the platform's credential store and takes
// them back on lock. This platform has no such store: both complete at once and never fail.
class PlatformCredentialHooks {
public:
    virtual ~PlatformCredentialHooks() = default;
    virtual QCoro::Task<> publishLogins(QList<LoginSummary> logins) {
        Q_UNUSED(logins);
        co_return;
    }
    virtual QCoro::Task<> clearLogins() { co_return; }
};

// A platform credential cache that can be told to forget what it holds. Nothing to forget on
// this platform.
class PlatformCredentialCache {
public:
    virtual ~PlatformCredentialCache() = default;
    virtual QCoro::Task<> clear() { co_return; }
};

inline const Provider<PlatformCredentialHooks> platformCredentialHooksProvider{
    "platformCredentialHooksProvider",
    [](ProviderContainer&) { return std::make_shared<PlatformCredentialHooks>(); }};

// The two platform credential caches.
inline const Provider<PlatformCredentialCache> primaryCredentialCacheProvider{
    "primaryCredentialCacheProvider",
    [](ProviderContainer&) { return std::make_shared<PlatformCredentialCache>(); }};
inline const Provider<PlatformCredentialCache> secondaryCredentialCacheProvider{
    "secondaryCredentialCacheProvider",
    [](ProviderContainer&) { return std::make_shared<PlatformCredentialCache>(); }};

// Both caches of a container, cleared together.
struct PlatformCredentialCaches {
    std::shared_ptr<PlatformCredentialCache> first;
    std::shared_ptr<PlatformCredentialCache> second;

    static PlatformCredentialCaches of(ProviderContainer& c) {
        return {c.read(primaryCredentialCacheProvider), c.read(secondaryCredentialCacheProvider)};
    }
    // Starts both clears, then waits for both.
    QCoro::Task<> clearBoth() const {
        auto a = first->clear();
        auto b = second->clear();
        co_await a;
        co_await b;
    }
};

} // namespace kelvory
