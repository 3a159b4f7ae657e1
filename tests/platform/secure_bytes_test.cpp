/*
 * Checks that a SecureBytes allocation passes from one owner to the next on a move, that a clone
 * can change without touching its source, and that assignment, clear and wipe let go of the old
 * contents.
 */
#include "platform/app_error.h"
#include "platform/secure_bytes.h"

#include <gtest/gtest.h>

using kelvory::SecureBytes;

TEST(SecureBytes, MovesOwnershipAndLeavesTheSourceEmpty) {
    SecureBytes a = SecureBytes::fromString("key material");
    const std::uint8_t* buffer = a.data();
    SecureBytes b = std::move(a);
    // Comparing addresses instead of contents shows that the move handed over the allocation and
    // made no second copy of the key.
    EXPECT_EQ(b.data(), buffer);
    EXPECT_TRUE(a.empty()); // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.toByteArray(), "key material");
}

TEST(SecureBytes, ClonesSlicesAndJoinsIntoIndependentBuffers) {
    const SecureBytes k = SecureBytes::fromString("0123456789");
    SecureBytes c = k.clone();
    c.data()[0] = 'X';
    EXPECT_EQ(k.toByteArray(), "0123456789");
    EXPECT_EQ(k.mid(2, 3).toByteArray(), "234");
    EXPECT_EQ((k.mid(0, 2) + k.mid(8, 2)).toByteArray(), "0189");
    // Offset 8 plus length 3 ends at 11, past the 10 bytes held, so mid throws instead of
    // returning a shorter slice.
    EXPECT_THROW(k.mid(8, 3), kelvory::AppError);
    EXPECT_TRUE(k.equals(SecureBytes::fromString("0123456789")));
    EXPECT_FALSE(k.equals(SecureBytes::fromString("0123456788")));
    EXPECT_FALSE(k.equals(SecureBytes::fromString("012")));
}

TEST(SecureBytes, ReplacingAndClearingReleaseTheOldBuffer) {
    SecureBytes a(4);
    EXPECT_EQ(a.toByteArray(), QByteArray(4, '\0'));
    a = SecureBytes::fromString("new");
    EXPECT_EQ(a.toByteArray(), "new");
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
}

TEST(SecureBytes, WipeClearsAPlainBuffer) {
    QByteArray secret("password");
    kelvory::wipe(secret);
    EXPECT_TRUE(secret.isEmpty());
}
