#include "core/key_derivation.h"
#include "platform/app_error.h"

#include "tests/support/await.h"
#include <QTimer>

#include "tests/support/failures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kelvory;

namespace {

SecureBytes derive(const QByteArray& email, const PreloginResponse& params,
                   const QByteArray& password = "pw") {
    return test::await(deriveMasterKey(email, params, SecureBytes::fromByteArray(password)));
}

} // namespace

TEST(KeyDerivation, RefusesUnknownKdfTypesByNumber) {
    for (int kdf : {2, -1}) {
        const auto [code, message] =
            test::failureOf([&] { derive("a@b.c", {.kdf = kdf, .kdfIterations = 600000}); });
        EXPECT_EQ(code, "kdf_unsupported");
        EXPECT_EQ(message, QStringLiteral("KDF type %1 non supportato").arg(kdf));
    }
}

TEST(KeyDerivation, RefusesParametersThatWeakenOrExhaustTheDerivation) {
    const PreloginResponse unsafe[] = {
        {.kdf = 0, .kdfIterations = 4999},
        {.kdf = 0, .kdfIterations = 0},
        {.kdf = 0, .kdfIterations = -600000},
        {.kdf = 1, .kdfIterations = 0},
        {.kdf = 1, .kdfIterations = 11},
        {.kdf = 1, .kdfIterations = 3, .kdfMemory = 15},
        {.kdf = 1, .kdfIterations = 3, .kdfMemory = 1025},
        {.kdf = 1, .kdfIterations = 3, .kdfMemory = 64, .kdfParallelism = 0},
        {.kdf = 1, .kdfIterations = 3, .kdfMemory = 64, .kdfParallelism = 17},
    };
    for (const auto& params : unsafe) {
        EXPECT_EQ(test::failureOf([&] { derive("a@b.c", params); }).code, "kdf_params_unsafe")
            << params.kdf << " " << params.kdfIterations;
    }
    // Above the ceiling the check alone refuses: a derivation that went ahead would run for
    // minutes to hours.
    for (const int iterations : {10'000'001, std::numeric_limits<int>::max()}) {
        EXPECT_EQ(test::failureOf([&] { checkKdfParams({.kdf = 0, .kdfIterations = iterations}); }).code,
                  "kdf_params_unsafe")
            << iterations;
    }
    const PreloginResponse bounds[] = {
        {.kdf = 0, .kdfIterations = 5000},
        {.kdf = 0, .kdfIterations = 10'000'000},
        {.kdf = 1, .kdfIterations = 1, .kdfMemory = 16, .kdfParallelism = 1},
        {.kdf = 1, .kdfIterations = 10, .kdfMemory = 1024, .kdfParallelism = 16},
        {.kdf = 1, .kdfIterations = 3}, // absent memory and parallelism take 64 MiB and 4
    };
    for (const auto& params : bounds) {
        EXPECT_NO_THROW(checkKdfParams(params));
    }
}

TEST(KeyDerivation, Pbkdf2IsDeterministicAndDependsOnTheEmailsCase) {
    const PreloginResponse params{.kdf = 0, .kdfIterations = 5000};
    const SecureBytes a = derive("user@example.org", params);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_TRUE(a.equals(derive("user@example.org", params)));
    EXPECT_FALSE(a.equals(derive("User@example.org", params)));
    EXPECT_FALSE(a.equals(derive("user@example.org", {.kdf = 0, .kdfIterations = 5001})));
}

TEST(KeyDerivation, Argon2DefaultsTo64MiBAndFourLanes) {
    const SecureBytes implicit = derive("user@example.org", {.kdf = 1, .kdfIterations = 1});
    const SecureBytes explicitDefaults =
        derive("user@example.org", {.kdf = 1, .kdfIterations = 1, .kdfMemory = 64, .kdfParallelism = 4});
    const SecureBytes otherLanes =
        derive("user@example.org", {.kdf = 1, .kdfIterations = 1, .kdfMemory = 64, .kdfParallelism = 2});
    EXPECT_TRUE(implicit.equals(explicitDefaults));
    EXPECT_FALSE(implicit.equals(otherLanes));
}

TEST(KeyDerivation, TheEventLoopKeepsRunningWhileTheKeyIsDerived) {
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    derive("user@example.org", {.kdf = 1, .kdfIterations = 4, .kdfMemory = 64, .kdfParallelism = 1});
    EXPECT_GT(ticks, 0);
}

TEST(KeyDerivation, HkdfExpandIsTheFirstHmacBlockOfTheInfo) {
    const QByteArray key(32, 'k');
    EXPECT_EQ(hkdfExpand(crypto::view(key), "enc").size(), 32u);
    EXPECT_FALSE(hkdfExpand(crypto::view(key), "enc").equals(hkdfExpand(crypto::view(key), "mac")));
}
