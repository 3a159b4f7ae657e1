/*
 * Drives the password generator's notifier through its options, length, regeneration and copying,
 * and checks the state it publishes. Each test gets a new generator on the clipboard fixture's
 * service and manual clock, so timed steps happen when the test advances the clock, with no real
 * waiting. Results are read back from the state, the changed signal or the fixture's clipboard.
 */
#include "tools/password_generator_notifier.h"

#include "tests/support/await.h"
#include "tests/tools/tools_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {
class PasswordGeneratorNotifierTest : public ::testing::Test, protected test::ClipboardFixture {
protected:
    PasswordGeneratorNotifier generator{service, clock};
};
} // namespace

TEST_F(PasswordGeneratorNotifierTest, OpensWithTheDefaultsAndAFirstValue) {
    const PasswordGeneratorState& s = generator.state();
    EXPECT_EQ(s.length, 20);
    EXPECT_TRUE(s.upper && s.lower && s.digits && s.symbols && s.avoidAmbiguous);
    EXPECT_FALSE(s.copied);
    EXPECT_EQ(s.value.size(), 20);
    EXPECT_EQ(generator.result(), s.value);
    ASSERT_TRUE(generator.strengthMeter());
    EXPECT_EQ(generator.strengthMeter()->strength, PasswordStrength::veryStrong);
    // The default pool has 24 + 23 + 8 + 26 = 81 characters, and 20 * log2(81) is about 126.8
    // bits, which rounds to 127.
    EXPECT_EQ(generator.strengthMeter()->roundedBits, 127);
}

TEST_F(PasswordGeneratorNotifierTest, WithEverySetOffTheValueIsEmptyAndTurningOneOnGeneratesAtOnce) {
    generator.toggle(GeneratorOption::upper);
    generator.toggle(GeneratorOption::lower);
    generator.toggle(GeneratorOption::digits);
    generator.toggle(GeneratorOption::symbols);
    EXPECT_EQ(generator.state().value, "");
    EXPECT_EQ(generator.result(), std::nullopt); // "use" is disabled
    EXPECT_EQ(generator.strengthMeter(), std::nullopt);

    QSignalSpy changed(&generator, &PasswordGeneratorNotifier::changed);
    generator.toggle(GeneratorOption::digits);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(generator.state().value.size(), 20);
    for (QChar c : generator.state().value) {
        // Only the four sets were switched off; avoidAmbiguous is still on, so the digits come
        // from the reduced set.
        EXPECT_TRUE(password_charsets::kDigitsUnambiguous.contains(c));
    }
}

TEST_F(PasswordGeneratorNotifierTest, TheSliderValueIsRoundedAndKeptInRangeAndEveryChangeRegenerates) {
    // Halves round up, so 12.5 gives 13; 3 and 99 lie outside the range and end at its limits, 6
    // and 64.
    const std::vector<std::pair<double, int>> cases = {{12.4, 12}, {12.5, 13}, {6, 6},
                                                       {3, 6},     {64, 64},   {99, 64}};
    for (const auto& [slider, length] : cases) {
        generator.setLength(slider);
        EXPECT_EQ(generator.state().length, length) << slider;
        EXPECT_EQ(generator.state().value.size(), length) << slider;
    }
    // Regenerating draws anew (two 64-character values colliding is out of reach).
    const QString before = generator.state().value;
    generator.regenerate();
    EXPECT_NE(generator.state().value, before);
}

TEST_F(PasswordGeneratorNotifierTest, CopyingPutsASelfClearingSensitiveEntryAndShowsTheMarkForTwoSeconds) {
    const QString value = generator.state().value;
    await(generator.copy());
    EXPECT_EQ(clipboard->current, value);
    EXPECT_TRUE(clipboard->sensitive);
    EXPECT_TRUE(generator.state().copied);
    clock->advance(1999);
    EXPECT_TRUE(generator.state().copied);
    clock->advance(1);
    EXPECT_FALSE(generator.state().copied);
    // With the 2000 ms already advanced this makes 30 seconds since the copy, when the clipboard
    // entry is emptied.
    clock->advance(28000);
    EXPECT_EQ(clipboard->current, "");

    // A regenerate during the wait clears the mark early, and the old wait does not fire later.
    await(generator.copy());
    generator.regenerate();
    EXPECT_FALSE(generator.state().copied);
    // The spy starts after the regenerate, so that call's own signal is not counted and one seen
    // here would come from the old wait.
    QSignalSpy changed(&generator, &PasswordGeneratorNotifier::changed);
    clock->advance(2000);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(PasswordGeneratorNotifierTest, CopyingAnEmptyValueDoesNothing) {
    for (auto option : {GeneratorOption::upper, GeneratorOption::lower, GeneratorOption::digits,
                        GeneratorOption::symbols}) {
        generator.toggle(option);
    }
    await(generator.copy());
    EXPECT_TRUE(clipboard->writes.isEmpty());
    EXPECT_FALSE(generator.state().copied);
}
