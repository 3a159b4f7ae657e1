/*
 * Checks what AutofillService sends over the method channel and how it turns the replies into
 * results. ScriptedNativeSide plays the platform's end: it records the calls it gets and answers
 * with the fillReply a test has set.
 */
#include "tools/autofill_service.h"

#include "tests/support/await.h"
#include "tests/tools/launch_test_support.h"

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

TEST(AutofillService, SendsBothValuesWithAbsentOnesAsNull) {
    auto channels = std::make_shared<MethodChannels>();
    ScriptedNativeSide native;
    native.serve(*channels);
    AutofillService service(channels);

    EXPECT_EQ(await(service.fill(std::nullopt, QStringLiteral("pässwörd"))), AutoFillResult::success);
    // Fatal on a mismatch, because the lines below index the first call.
    ASSERT_EQ(native.calls.size(), 1);
    EXPECT_EQ(native.calls[0].method, "fillCredentials");
    const QVariantMap sent = native.calls[0].arguments.toMap();
    // An absent user name must still be sent as a key with a null value, not left out. QVariantMap
    // keeps its keys sorted, hence "password" before "username".
    EXPECT_EQ(sent.keys(), QStringList({"password", "username"}));
    EXPECT_TRUE(sent.value("username").isNull());
    EXPECT_EQ(sent.value("password").toString(), "pässwörd");
}

// The table pairs native error codes with results; SOMETHING_NEW stands for a code the service
// does not know, which must end as the general axFailed. Replies that carry no code at all are
// tried after the loop.
TEST(AutofillService, MapsEveryFailureToAResultAndNeverThrows) {
    const QList<std::pair<QString, AutoFillResult>> codes = {
        {"NO_TARGET", AutoFillResult::noTarget},     {"NO_PERMISSION", AutoFillResult::noPermission},
        {"NO_FIELDS", AutoFillResult::noFields},     {"AX_FAILED", AutoFillResult::axFailed},
        {"INVALID_ARGS", AutoFillResult::axFailed},  {"FILL_FAILED", AutoFillResult::axFailed},
        {"SOMETHING_NEW", AutoFillResult::axFailed},
    };
    auto channels = std::make_shared<MethodChannels>();
    ScriptedNativeSide native;
    native.serve(*channels);
    AutofillService service(channels);
    for (const auto& [code, expected] : codes) {
        native.fillReply = MethodReply::error(code, code.toLower());
        EXPECT_EQ(await(service.fill("u", "p")), expected) << code.toStdString();
    }
    // A method the native side does not implement is a separate kind of reply from an error, and
    // has to give axFailed too.
    native.fillReply = MethodReply::notImplemented();
    EXPECT_EQ(await(service.fill("u", "p")), AutoFillResult::axFailed);

    // Nobody serves the channel at all: the same general failure, and a permission request
    // that goes nowhere is swallowed.
    AutofillService unserved(std::make_shared<MethodChannels>());
    EXPECT_EQ(await(unserved.fill("u", "p")), AutoFillResult::axFailed);
    EXPECT_NO_THROW(await(unserved.requestPermission()));
    // The text form carries the enum's name before the value's.
    EXPECT_EQ(toString(AutoFillResult::noTarget), "AutoFillResult.noTarget");
}

} // namespace
} // namespace kelvory::test
