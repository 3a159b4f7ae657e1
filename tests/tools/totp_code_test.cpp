/*
 * Checks how a TOTP secret or otpauth URI becomes a configuration, how a code is laid out for
 * display, and how the notifier keeps a live view state. The reading and formatting tests are
 * plain tables of input and expected value. The notifier tests run on two manual clocks: the wall
 * clock decides which code and how many seconds are shown, and the fixture's clock fires the ticks
 * that refresh them. That second clock also drives the copied mark and the clipboard's clear, so
 * advancing it moves all three together.
 */
#include "tools/totp_code_notifier.h"

#include "platform/manual_clock.h"
#include "tests/support/await.h"
#include "tests/tools/tools_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {
const QString kSecret = QStringLiteral("JBFHX9CSUMMI2IFV");

// A nullopt secret is how a configuration says that no code can be shown. Period and digits are
// compared as well, so a rejected URI must still report the values it carried.
TotpConfiguration config(std::optional<QString> secret, int period = 30, int digits = 6,
                         TotpAlgorithm algorithm = TotpAlgorithm::sha1) {
    return {std::move(secret), period, digits, algorithm};
}
} // namespace

TEST(TotpConfigurationReading, RawSecretsAndOtpauthUrisGiveTheirParameters) {
    // A value that cannot be read falls back to its default: period=abc gives 30, an empty digits
    // gives 6, and MD5 or SHA-256 with a dash gives sha1. A number that reads well but fits no
    // code is kept while the secret is dropped, so period=0 gives {nullopt, 0}. Digit counts 6 and
    // 10 are the accepted ends, with 5 and 11 refused. The secret is percent-decoded, but a blank
    // inside it stays.
    const std::vector<std::pair<const char*, TotpConfiguration>> cases = {
        {"  JBFHX9CSUMMI2IFV \n", config(kSecret)},
        {"OTPAUTH://TOTP/Acme:me?secret=JBFHX9CSUMMI2IFV", config(kSecret)},
        {" otpauth://totp/Acme:me?secret=JBFHX9CSUMMI2IFV&period=60&digits=8&algorithm=sha512 ",
         config(kSecret, 60, 8, TotpAlgorithm::sha512)},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=SHA256",
         config(kSecret, 30, 6, TotpAlgorithm::sha256)},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=MD5", config(kSecret)},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=SHA-256", config(kSecret)},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=abc&digits=", config(kSecret)},
        {"otpauth://totp/My%20Bank:me@example.com?issuer=My%20Bank&secret=JBSW%20Y3DP",
         config(QStringLiteral("JBSW Y3DP"))},
        {"otpauth://hotp/whatever?secret=JBFHX9CSUMMI2IFV&digits=10", config(kSecret, 30, 10)},
        // Without a secret, or with a period or digit count no code fits, nothing can be shown.
        {"otpauth://totp/Acme:me?issuer=Acme", config(std::nullopt)},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=0", config(std::nullopt, 0)},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=-30", config(std::nullopt, -30)},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=5", config(std::nullopt, 30, 5)},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=11", config(std::nullopt, 30, 11)},
        {"otpauth://totp:notaport/x?secret=JBFHX9CSUMMI2IFV", config(std::nullopt)},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(readTotpConfiguration(QString::fromUtf8(text)), expected) << text;
    }
}

TEST(TotpConfigurationReading, AnUnreadableUriDropsTheSecretAndKeepsTheOtherValues) {
    // The second argument supplies the values to start from. The port is not a number, so the URI
    // does not parse: period 60, 8 digits and sha256 survive, but the starting secret must not, or
    // the view would show codes for a text that no longer holds it.
    const TotpConfiguration kept =
        parseOtpauthUri(u"otpauth://totp:notaport/x?secret=A", config(kSecret, 60, 8, TotpAlgorithm::sha256));
    EXPECT_EQ(kept, config(std::nullopt, 60, 8, TotpAlgorithm::sha256));
}

TEST(TotpCodeFormatting, SplitsTheCodeInTwoHalves) {
    // The first half gets size / 2 characters, so an odd length leaves the longer part at the end:
    // 7 digits split as 3 and 4. An empty code gives the placeholder.
    const std::vector<std::pair<const char*, const char*>> cases = {{"", "--- ---"},
                                                                    {"123456", "123 456"},
                                                                    {"1234567", "123 4567"},
                                                                    {"12345678", "1234 5678"},
                                                                    {"1234567890", "12345 67890"}};
    for (const auto& [code, shown] : cases) {
        EXPECT_EQ(formatTotpCode(QString::fromLatin1(code)), QString::fromLatin1(shown));
    }
}

namespace {
// The wall clock the view reads and the timers that drive its tick are separate, so a test
// can make the time jump past a period boundary between two ticks.
class TotpCodeNotifierTest : public ::testing::Test, protected test::ClipboardFixture {
protected:
    std::shared_ptr<ManualClock> wall = std::make_shared<ManualClock>();

    // Both clocks have the same type, so swapping them would still compile. The first is read for
    // the time, the second runs the timers.
    std::unique_ptr<TotpCodeNotifier> make(const QString& text) {
        return std::make_unique<TotpCodeNotifier>(text, wall, clock, service);
    }
    // One second passes on both clocks, so the tick fires.
    void second(int count = 1) {
        for (int i = 0; i < count; ++i) {
            // The wall clock moves first because the tick fires inside the second advance and
            // reads it. In the other order each tick would show the previous second. Stepping one
            // second at a time gives every tick its own wall time.
            wall->advance(1000);
            clock->advance(1000);
        }
    }
    // The expected code is generated from kSecret at the present wall time, so the view under test
    // must hold that secret and the same period, digits and algorithm.
    QString codeNow(int period = 30, int digits = 6, TotpAlgorithm a = TotpAlgorithm::sha1) const {
        return generateTotp(kSecret, wall->now().millisSinceEpoch(), a, period, digits);
    }
};
} // namespace

TEST_F(TotpCodeNotifierTest, ShowsTheCurrentCodeAndTheRealTimeLeftFromTheStart) {
    wall->advance(12000); // 12 s into a period
    auto view = make(QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=8&algorithm=SHA256"));
    const TotpCodeViewState& s = view->state();
    EXPECT_TRUE(s.hasSecret());
    EXPECT_EQ(s.code, codeNow(30, 8, TotpAlgorithm::sha256));
    EXPECT_EQ(s.code.size(), 8);
    EXPECT_EQ(s.secondsLeft, 18);
    EXPECT_DOUBLE_EQ(s.progress(), 18.0 / 30);
}

TEST_F(TotpCodeNotifierTest, CountsDownAndChangesTheCodeWhenANewPeriodStarts) {
    auto view = make(kSecret);
    const QString first = view->state().code;
    EXPECT_EQ(view->state().secondsLeft, 30);
    second();
    EXPECT_EQ(view->state().secondsLeft, 29);
    // 24 seconds have now passed and 6 are left, the last value that is not yet running out. The
    // next tick gives 5, the first that is.
    second(23);
    EXPECT_EQ(view->state().secondsLeft, 6);
    EXPECT_FALSE(view->state().runningOut());
    second();
    EXPECT_EQ(view->state().secondsLeft, 5);
    EXPECT_TRUE(view->state().runningOut());
    second(4);
    EXPECT_EQ(view->state().secondsLeft, 1);
    EXPECT_EQ(view->state().code, first);
    // The 30th second lands exactly on the boundary, which already belongs to the new period: the
    // count goes from 1 to 30 and shows no 0.
    second();
    EXPECT_EQ(view->state().secondsLeft, 30);
    EXPECT_EQ(view->state().code, codeNow());
    EXPECT_NE(view->state().code, first);
}

TEST_F(TotpCodeNotifierTest, ATickThatMissesTheBoundaryStillShowsTheNewPeriodsCode) {
    wall->advance(28000);
    auto view = make(kSecret);
    const QString old = view->state().code;
    wall->advance(3500); // the machine slept over the boundary; the next tick lands 1.5 s after it
    // The wall clock stands at 31.5 s, so 28.5 s of the new period remain. A started second counts
    // in full, which gives 29.
    clock->advance(1000);
    EXPECT_EQ(view->state().code, codeNow());
    EXPECT_NE(view->state().code, old);
    EXPECT_EQ(view->state().secondsLeft, 29);

    // 30 minutes are 60 whole periods, so the seconds left would read the same as before. Only the
    // code can tell whether the tick computed it anew.
    wall->advance(30 * 60 * 1000); // a long jump lands in the middle of a later period
    clock->advance(1000);
    EXPECT_EQ(view->state().code, codeNow());
}

TEST_F(TotpCodeNotifierTest, WithoutAUsableSecretThereIsNoCodeAndNoTicking) {
    for (const char* text :
         {"", "   ", "otpauth://totp/x?issuer=Acme", "otpauth://totp/x?secret=JBSWY3DP&period=0",
          "otpauth://totp/x?secret=JBSWY3DP&digits=12"}) {
        // Each view is destroyed at the end of its pass, so the timer count below belongs to the
        // present text alone.
        auto view = make(QString::fromUtf8(text));
        EXPECT_FALSE(view->state().hasSecret()) << text;
        EXPECT_EQ(view->state().code, "");
        EXPECT_EQ(clock->activeTimers(), 0) << text;
        // A period of 0 cannot be divided by, so progress has to be a plain 0 here.
        if (view->state().period < 1) {
            EXPECT_EQ(view->state().progress(), 0.0);
        }
    }
}

TEST_F(TotpCodeNotifierTest, ASecretThatIsNotBase32KeepsTheRowWithoutACodeAndKeepsCounting) {
    auto view = make(QStringLiteral("not base32!"));
    EXPECT_TRUE(view->state().hasSecret());
    EXPECT_EQ(view->state().code, "");
    EXPECT_EQ(formatTotpCode(view->state().code), "--- ---");
    // A full period passes, so the count returning to 30 shows that ticks still run although no
    // code can be made.
    second(30);
    EXPECT_EQ(view->state().code, "");
    EXPECT_EQ(view->state().secondsLeft, 30);
}

TEST_F(TotpCodeNotifierTest, AnotherTextReconfiguresAndTheSameTextKeepsRunning) {
    auto view = make(kSecret);
    second(10);
    // The spy is attached after the ten ticks, so it counts only what the setTotpText calls emit.
    QSignalSpy changed(view.get(), &TotpCodeNotifier::changed);
    view->setTotpText(kSecret);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(view->state().secondsLeft, 20);

    view->setTotpText(QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=60"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(view->state().period, 60);
    // The count comes from the wall clock and does not restart with the new text: 10 s have
    // passed, so 60 - 10 = 50.
    EXPECT_EQ(view->state().secondsLeft, 50);
    EXPECT_EQ(view->state().code, codeNow(60));
    EXPECT_EQ(clock->activeTimers(), 1); // the old tick is gone

    view->setTotpText(QString());
    EXPECT_FALSE(view->state().hasSecret());
    EXPECT_EQ(clock->activeTimers(), 0);
    view.reset();
    EXPECT_EQ(clock->activeTimers(), 0);
}

TEST_F(TotpCodeNotifierTest, CopyingPutsTheCodeOnTheSelfClearingClipboardAndShowsTheMarkForTwoSeconds) {
    auto view = make(kSecret);
    await(view->copyTotpCode());
    EXPECT_EQ(clipboard->current, view->state().code);
    EXPECT_TRUE(clipboard->sensitive);
    EXPECT_TRUE(view->state().copied);
    second();
    EXPECT_TRUE(view->state().copied);
    second();
    EXPECT_FALSE(view->state().copied);
    // Together with the 2 seconds above this makes 30 s since the copy, when the clipboard is due
    // to be cleared.
    second(28);
    EXPECT_EQ(clipboard->current, "");

    auto invalid = make(QStringLiteral("not base32!"));
    // The first copy went through the same fake clipboard, so its record is emptied to leave only
    // what the invalid view might write.
    clipboard->writes.clear();
    await(invalid->copyTotpCode());
    EXPECT_TRUE(clipboard->writes.isEmpty());
    EXPECT_FALSE(invalid->state().copied);
}
