#pragma once

#include <QObject>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace kelvory {

class ProviderContainer;

namespace detail {
// Identity of one provider instance: the provider's address plus, for families, the argument.
struct ProviderKey {
    const void* provider = nullptr;
    std::string argument; // empty for a plain provider
    bool operator<(const ProviderKey& o) const {
        return provider != o.provider ? std::less<const void*>()(provider, o.provider)
                                      : argument < o.argument;
    }
};

// The plain providers alive in the program, each with the reader of its type, so that a
// container can build every one of them (ProviderContainer::readEveryProvider).
using ReadDeclared = void (*)(ProviderContainer&, const void* provider);
void declareProvider(const void* provider, ReadDeclared read);
void forgetProvider(const void* provider);
template <typename P> void readDeclared(ProviderContainer& c, const void* provider);
} // namespace detail

// A lazily created singleton of T. Declare providers as constants at namespace scope:
//   inline const Provider<Crypto> cryptoProvider{"crypto", [](ProviderContainer& c) { ... }};
template <typename T> struct Provider {
    using Value = T;
    const char* name;
    std::function<std::shared_ptr<T>(ProviderContainer&)> create;

    Provider(const char* n, std::function<std::shared_ptr<T>(ProviderContainer&)> c)
        : name(n), create(std::move(c)) {
        detail::declareProvider(this, &detail::readDeclared<Provider>);
    }
    Provider(const Provider& o) : Provider(o.name, o.create) {}
    Provider& operator=(const Provider&) = default;
    ~Provider() { detail::forgetProvider(this); }
};

// A family: one instance per argument. The argument must be convertible to a key text.
template <typename T, typename Arg> struct ProviderFamily {
    using Value = T;
    const char* name;
    std::function<std::shared_ptr<T>(ProviderContainer&, const Arg&)> create;
    std::function<std::string(const Arg&)> keyOf;
};

// An override given when the container is built: a fixed instance or another factory.
struct ProviderOverride {
    const void* provider;
    std::function<std::any(ProviderContainer&)> create;

    template <typename T> static ProviderOverride withValue(const Provider<T>& p, std::shared_ptr<T> value) {
        return {&p, [value](ProviderContainer&) { return std::any(value); }};
    }
    template <typename T, typename F> static ProviderOverride withFactory(const Provider<T>& p, F f) {
        return {&p, [f = std::move(f)](ProviderContainer& c) { return std::any(std::shared_ptr<T>(f(c))); }};
    }
};

// Holds the app's shared objects. Reading a provider creates it on first use; a provider
// read while another one is being created becomes a dependency of it, so invalidating the
// first also drops the second. Invalidation rebuilds every dropped instance that somebody
// listens to and tells the listeners; everything else is rebuilt on its next read.
// The destructor disposes of instances in reverse order of creation.
class ProviderContainer : public QObject {
    Q_OBJECT
public:
    explicit ProviderContainer(std::vector<ProviderOverride> overrides = {}, QObject* parent = nullptr);
    ~ProviderContainer() override;

    template <typename T> std::shared_ptr<T> read(const Provider<T>& p) {
        return std::any_cast<std::shared_ptr<T>>(
            readKey({&p, {}}, p.name, [&p](ProviderContainer& c) { return std::any(p.create(c)); }));
    }

    template <typename T, typename Arg>
    std::shared_ptr<T> read(const ProviderFamily<T, Arg>& f, const Arg& arg) {
        return std::any_cast<std::shared_ptr<T>>(
            readKey({&f, f.keyOf(arg)}, f.name,
                    [&f, arg](ProviderContainer& c) { return std::any(f.create(c, arg)); }));
    }

    template <typename T> bool exists(const Provider<T>& p) const { return m_entries.count({&p, {}}) != 0; }

    // Reads every plain provider declared in the program, as if each had a reader: what a test
    // uses to meet every instance the app can build, including those added after it was written.
    // Families are left out: they need an argument.
    void readEveryProvider();

    template <typename T> void invalidate(const Provider<T>& p) { invalidateKey({&p, {}}); }
    template <typename T, typename Arg> void invalidate(const ProviderFamily<T, Arg>& f, const Arg& arg) {
        invalidateKey({&f, f.keyOf(arg)});
    }

    // Called with the new instance after each rebuild caused by invalidation. The
    // subscription ends with the returned object's destruction, which also drops its entry.
    template <typename T, typename F> std::shared_ptr<void> listen(const Provider<T>& p, F listener) {
        // The wrapper re-reads, which rebuilds the instance through the typed creator.
        return listenKey({&p, {}},
                         [this, &p, listener = std::move(listener)](const std::any&) { listener(read(p)); });
    }

    // How many subscriptions are held now.
    std::size_t listenerCount() const { return m_listeners->size(); }

signals:
    // Emitted after an invalidation, with the names of the providers that were dropped.
    void invalidated(const QStringList& names);

private:
    struct Entry {
        std::any value;
        const char* name;
        std::set<detail::ProviderKey> dependents;
        std::uint64_t order;
    };
    using Creator = std::function<std::any(ProviderContainer&)>;

    std::any readKey(const detail::ProviderKey& key, const char* name, const Creator& create);
    void invalidateKey(const detail::ProviderKey& key);
    std::shared_ptr<void> listenKey(const detail::ProviderKey& key,
                                    std::function<void(const std::any&)> listener);
    void disposeAll();

    std::map<const void*, Creator> m_overrides;
    std::map<detail::ProviderKey, Entry> m_entries;
    std::vector<detail::ProviderKey> m_creating; // stack, to record dependencies
    struct Listener {
        std::function<void(const std::any&)> call;
    };
    using Listeners = std::multimap<detail::ProviderKey, std::weak_ptr<Listener>>;
    // Shared with each subscription, which removes its own entry if the container is still there.
    std::shared_ptr<Listeners> m_listeners = std::make_shared<Listeners>();
    std::uint64_t m_order = 0;
    bool m_disposing = false;
};

template <typename P> void detail::readDeclared(ProviderContainer& c, const void* provider) {
    c.read(*static_cast<const P*>(provider));
}

} // namespace kelvory
