// `WatchedProvider` with `watch`/`peek`: a value that lives only while a screen holds it (the next
// watch makes it afresh), beside the container; `SecretsList` (`SecretsListState`: loading, the
// latest data, the last failure) and its three lists `secretsProjectsProvider`,
// `secretItemsProvider` (one per project id, or all), `machineAccountsProvider`: fetched when first
// watched, every change sent first and followed by one full reload, a refused change reloads
// nothing.
#pragma once

#include "platform/provider_container.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace kelvory {

// A value that lives only while somebody watches it: watching gives the live instance or
// makes a new one, and once the last watcher lets go it is gone, so the next watch starts
// afresh. Peeking looks without keeping anything alive. One instance per argument.
template <typename T, typename Arg = std::monostate> struct WatchedProvider {
    const char* name;
    std::function<std::shared_ptr<T>(ProviderContainer&, const Arg&)> create;
    std::function<std::string(const Arg&)> keyOf = [](const Arg&) { return std::string(); };
};

// Where the live instances are found; holds none of them.
class WatchedInstances {
public:
    std::shared_ptr<void> find(const void* provider, const std::string& key) const {
        const auto it = m_live.find({provider, key});
        return it == m_live.end() ? nullptr : it->second.lock();
    }
    void remember(const void* provider, const std::string& key, const std::shared_ptr<void>& value) {
        std::erase_if(m_live, [](const auto& entry) { return entry.second.expired(); });
        m_live[{provider, key}] = value;
    }

private:
    std::map<std::pair<const void*, std::string>, std::weak_ptr<void>> m_live;
};

inline const Provider<WatchedInstances> watchedInstancesProvider{
    "watchedInstancesProvider", [](ProviderContainer&) { return std::make_shared<WatchedInstances>(); }};

template <typename T, typename Arg>
std::shared_ptr<T> watch(ProviderContainer& c, const WatchedProvider<T, Arg>& p, const Arg& arg = {}) {
    const auto live = c.read(watchedInstancesProvider);
    const std::string key = p.keyOf(arg);
    if (auto found = live->find(&p, key)) {
        return std::static_pointer_cast<T>(found);
    }
    std::shared_ptr<T> made = p.create(c, arg);
    live->remember(&p, key, made);
    return made;
}

template <typename T, typename Arg>
std::shared_ptr<T> peek(ProviderContainer& c, const WatchedProvider<T, Arg>& p, const Arg& arg = {}) {
    return std::static_pointer_cast<T>(c.read(watchedInstancesProvider)->find(&p, p.keyOf(arg)));
}

} // namespace kelvory
