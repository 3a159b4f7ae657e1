#include "platform/provider_container.h"

#include "platform/app_error.h"

#include <QStringList>

#include <algorithm>

namespace kelvory {

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides, QObject* parent)
    : QObject(parent) {
    for (auto& o : overrides) {
        m_overrides[o.provider] = std::move(o.create);
    }
}

ProviderContainer::~ProviderContainer() {
    disposeAll();
}

void ProviderContainer::disposeAll() {
    m_disposing = true;
    std::vector<std::pair<std::uint64_t, detail::ProviderKey>> order;
    order.reserve(m_entries.size());
    for (const auto& [key, entry] : m_entries) {
        order.emplace_back(entry.order, key);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [n, key] : order) {
        auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            std::any value = std::move(it->second.value);
            m_entries.erase(it);
            value.reset(); // the last reference goes here, newest first
        }
    }
}

std::any ProviderContainer::readKey(const detail::ProviderKey& key, const char* name, const Creator& create) {
    if (m_disposing) {
        throw AppError(QStringLiteral("container_disposed"), QString::fromUtf8(name));
    }
    if (!m_creating.empty()) {
        // Whoever is being created now depends on this provider.
        const detail::ProviderKey dependent = m_creating.back();
        auto self = m_entries.find(key);
        if (self != m_entries.end()) {
            self->second.dependents.insert(dependent);
        }
    }
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        return it->second.value;
    }
    if (std::find_if(m_creating.begin(), m_creating.end(),
                     [&](const auto& k) { return !(k < key) && !(key < k); }) != m_creating.end()) {
        throw AppError(QStringLiteral("provider_cycle"), QString::fromUtf8(name));
    }
    const auto ov = m_overrides.find(key.provider);
    m_creating.push_back(key);
    std::any value;
    try {
        value = ov != m_overrides.end() && key.argument.empty() ? ov->second(*this) : create(*this);
    } catch (...) {
        m_creating.pop_back();
        throw;
    }
    m_creating.pop_back();
    Entry entry{value, name, {}, m_order++};
    auto [pos, inserted] = m_entries.emplace(key, std::move(entry));
    if (!m_creating.empty()) {
        pos->second.dependents.insert(m_creating.back());
    }
    return pos->second.value;
}

void ProviderContainer::invalidateKey(const detail::ProviderKey& key) {
    // Collect the provider and, transitively, everything created from it.
    std::vector<detail::ProviderKey> dropped;
    std::vector<detail::ProviderKey> todo{key};
    while (!todo.empty()) {
        const auto k = todo.back();
        todo.pop_back();
        auto it = m_entries.find(k);
        if (it == m_entries.end()) {
            continue;
        }
        for (const auto& d : it->second.dependents) {
            todo.push_back(d);
        }
        dropped.push_back(k);
    }
    QStringList names;
    std::vector<std::any> old; // released after the map no longer refers to them
    for (const auto& k : dropped) {
        auto it = m_entries.find(k);
        if (it != m_entries.end()) {
            names << QString::fromUtf8(it->second.name);
            old.push_back(std::move(it->second.value));
            m_entries.erase(it);
        }
    }
    old.clear();
    // Rebuild what is listened to, then tell the listeners.
    for (const auto& k : dropped) {
        // An entry whose subscription has ended is already gone (see listenKey).
        auto range = m_listeners->equal_range(k);
        std::vector<std::shared_ptr<Listener>> alive;
        for (auto it = range.first; it != range.second; ++it) {
            if (auto l = it->second.lock()) {
                alive.push_back(std::move(l));
            }
        }
        if (alive.empty()) {
            continue;
        }
        for (const auto& l : alive) {
            l->call(std::any{});
        }
    }
    if (!names.isEmpty()) {
        emit invalidated(names);
    }
}

std::shared_ptr<void> ProviderContainer::listenKey(const detail::ProviderKey& key,
                                                   std::function<void(const std::any&)> listener) {
    // Subscriptions come and go with screens made at each unlock, while what they listen to may
    // never be invalidated: the entry goes with the subscription, not at the next invalidation.
    auto entry = m_listeners->emplace(key, std::weak_ptr<Listener>());
    std::shared_ptr<Listener> l(new Listener{std::move(listener)},
                                [table = std::weak_ptr<Listeners>(m_listeners), entry](Listener* gone) {
                                    if (const auto listeners = table.lock()) {
                                        listeners->erase(entry);
                                    }
                                    delete gone;
                                });
    entry->second = l;
    return l;
}

namespace {
// In the order they were declared; built on first use, so the providers of any translation
// unit's static initialisation find it, and gone only after them.
std::vector<std::pair<const void*, detail::ReadDeclared>>& declaredProviders() {
    static std::vector<std::pair<const void*, detail::ReadDeclared>> declared;
    return declared;
}
} // namespace

void detail::declareProvider(const void* provider, ReadDeclared read) {
    declaredProviders().emplace_back(provider, read);
}

void detail::forgetProvider(const void* provider) {
    auto& declared = declaredProviders();
    std::erase_if(declared, [provider](const auto& d) { return d.first == provider; });
}

void ProviderContainer::readEveryProvider() {
    // A copy: a provider's creation may declare or forget others.
    const auto declared = declaredProviders();
    for (const auto& [provider, read] : declared) {
        read(*this, provider);
    }
}

} // namespace kelvory
