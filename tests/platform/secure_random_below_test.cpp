/*
 * Checks the range, the coverage and the zero-bound error of secureRandomBelow by repeated draws.
 */
#include "platform/crypto/secure_random.h"

#include "tests/support/failures.h"

#include <gtest/gtest.h>

#include <set>

using namespace kelvory;

TEST(SecureRandomBelow, StaysBelowItsBoundReachesEveryValueAndRefusesZero) {
    for (std::uint32_t bound : {1u, 2u, 3u, 81u, 0x80000001u, 0xFFFFFFFFu}) {
        for (int i = 0; i < 2000; ++i) {
            ASSERT_LT(crypto::secureRandomBelow(bound), bound) << bound;
        }
    }
    // If the seven values are equally likely, 2000 draws miss one with a chance near 7 ×
    // (6/7)^2000, which is negligible.
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        seen.insert(crypto::secureRandomBelow(7));
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(test::appErrorOf([] { crypto::secureRandomBelow(0); }).code(), "crypto_failed");
}
