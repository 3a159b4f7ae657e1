/*
 * Checks how a container creates, shares, replaces and drops the objects its providers describe.
 * Config and Service write their creation and destruction into g_events, from which the order is
 * read. The service factory reads configProvider through the container, and that read is the
 * dependency that invalidation follows. The fixture resets the event list and g_configValue before
 * each test, as both are globals.
 */
#include "platform/provider_container.h"

#include "platform/app_error.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvory;

namespace {

std::vector<std::string> g_events;

struct Config {
    explicit Config(int v) : value(v) { g_events.push_back("config+" + std::to_string(v)); }
    ~Config() { g_events.push_back("config-" + std::to_string(value)); }
    int value;
};
struct Service {
    explicit Service(std::shared_ptr<Config> c) : config(std::move(c)) { g_events.push_back("service+"); }
    ~Service() { g_events.push_back("service-"); }
    // Shared ownership keeps the config alive as long as the service; the member is released only
    // after the destructor body has logged "service-".
    std::shared_ptr<Config> config;
};

// The factory below reads this at each creation, so a test can change it and then tell a rebuilt
// Config from the old one.
int g_configValue = 1;
const Provider<Config> configProvider{
    "config", [](ProviderContainer&) { return std::make_shared<Config>(g_configValue); }};
const Provider<Service> serviceProvider{
    "service", [](ProviderContainer& c) { return std::make_shared<Service>(c.read(configProvider)); }};
// The first function builds the instance, the second turns the argument into text. The factor of
// ten separates argument and value: argument 2 gives value 20.
const ProviderFamily<Config, int> configFamily{
    "configFamily", [](ProviderContainer&, const int& v) { return std::make_shared<Config>(v * 10); },
    [](const int& v) { return std::to_string(v); }};
// The return type is spelled out because a body that only throws would be deduced as void.
const Provider<Config> failingProvider{"failing", [](ProviderContainer&) -> std::shared_ptr<Config> {
                                           throw AppError(QStringLiteral("Call initX() before runApp()"));
                                       }};

class ProviderContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        g_configValue = 1;
    }
};

} // namespace

TEST_F(ProviderContainerTest, CreatesLazilyOnceAndDisposesNewestFirst) {
    {
        ProviderContainer c;
        EXPECT_TRUE(g_events.empty());
        auto s1 = c.read(serviceProvider);
        auto s2 = c.read(serviceProvider);
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(s1->config, c.read(configProvider));
        // With the test's own handles gone, the missing "service-" in the events shows that the
        // container itself keeps the service.
        s1.reset();
        s2.reset();
        EXPECT_EQ(g_events, (std::vector<std::string>{"config+1", "service+"}));
    }
    EXPECT_EQ(g_events, (std::vector<std::string>{"config+1", "service+", "service-", "config-1"}));
}

TEST_F(ProviderContainerTest, OverridesReplaceTheFactoryAtCreation) {
    auto fixed = std::make_shared<Config>(42);
    ProviderContainer c({ProviderOverride::withValue(configProvider, fixed),
                         ProviderOverride::withFactory(failingProvider, [](ProviderContainer&) {
                             return std::make_shared<Config>(7);
                         })});
    // The service still comes from its normal factory, yet its inner read of configProvider gets
    // the override.
    EXPECT_EQ(c.read(serviceProvider)->config, fixed);
    EXPECT_EQ(c.read(failingProvider)->value, 7);
}

TEST_F(ProviderContainerTest, AFailingFactoryPropagatesAndLeavesNothingBehind) {
    ProviderContainer c;
    try {
        c.read(failingProvider);
        FAIL() << "expected an exception";
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "Call initX() before runApp()");
    }
    // A factory that throws must not leave an entry, or the provider would pass for created.
    EXPECT_FALSE(c.exists(failingProvider));
    // The container still works afterwards.
    EXPECT_EQ(c.read(configProvider)->value, 1);
}

TEST_F(ProviderContainerTest, FamiliesKeepOneInstancePerArgument) {
    ProviderContainer c;
    auto a = c.read(configFamily, 1);
    auto b = c.read(configFamily, 2);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c.read(configFamily, 1));
    EXPECT_EQ(b->value, 20);
    c.invalidate(configFamily, 1);
    // `a` still holds the old instance, so a new one cannot land at the same address and the
    // comparison is reliable. Argument 2 keeps its instance.
    EXPECT_NE(a, c.read(configFamily, 1));
    EXPECT_EQ(b, c.read(configFamily, 2));
}

TEST_F(ProviderContainerTest, InvalidationDropsDependentsRebuildsListenedOnesAndNotifies) {
    ProviderContainer c;
    auto service = c.read(serviceProvider);
    std::vector<int> seen;
    // The returned handle is the subscription: resetting it further down ends it.
    auto sub = c.listen(serviceProvider,
                        [&](const std::shared_ptr<Service>& s) { seen.push_back(s->config->value); });
    QStringList dropped;
    QObject::connect(&c, &ProviderContainer::invalidated, [&](const QStringList& names) { dropped = names; });

    // Has to change before invalidate, which rebuilds a listened-to provider before it returns.
    g_configValue = 2;
    c.invalidate(configProvider);
    // A single entry shows that listen did not report the service that already existed, and that
    // one invalidation notifies once.
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_TRUE(dropped.contains("config"));
    EXPECT_TRUE(dropped.contains("service"));
    EXPECT_NE(c.read(serviceProvider), service);
    EXPECT_EQ(c.read(serviceProvider)->config->value, 2);

    sub.reset(); // no longer listened to: invalidation does not rebuild eagerly
    c.invalidate(serviceProvider);
    EXPECT_FALSE(c.exists(serviceProvider));
    EXPECT_EQ(seen.size(), 1u);
}

// A subscription's entry goes with its holder even though the provider is never invalidated,
// and one outliving the container ends without harm.
TEST_F(ProviderContainerTest, ASubscriptionsEntryGoesWithItsHolder) {
    // Declared outside the container's scope, like `late`, so that both are still there when the
    // container is destroyed.
    auto outliving = std::make_unique<QObject>();
    std::shared_ptr<void> late;
    {
        ProviderContainer c;
        c.read(serviceProvider);
        int calls = 0;
        auto kept = c.listen(serviceProvider, [&](const std::shared_ptr<Service>&) { ++calls; });
        {
            QObject holder;
            auto sub = c.listen(serviceProvider, [&](const std::shared_ptr<Service>&) { ++calls; });
            // The connection keeps its own copy of the handle. The local `sub` goes first at the
            // end of the scope, then the holder takes the connection and the last copy with it.
            QObject::connect(&holder, &QObject::destroyed, [sub] {});
            EXPECT_EQ(c.listenerCount(), 2u);
        }
        EXPECT_EQ(c.listenerCount(), 1u);
        c.invalidate(serviceProvider);
        // Only `kept` was still subscribed when the provider was invalidated.
        EXPECT_EQ(calls, 1);
        late = c.listen(configProvider, [](const std::shared_ptr<Config>&) {});
        QObject::connect(outliving.get(), &QObject::destroyed, [late] {});
        EXPECT_EQ(c.listenerCount(), 2u);
    }
    // The connection still holds a copy, so the subscription really ends with the next line, after
    // its container is gone. Getting through without a crash is the check.
    late.reset();
    outliving.reset();
}
