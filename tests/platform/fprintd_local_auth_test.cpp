// The fingerprint check against a stand-in fprintd on a private system bus: the real interface
// names, methods, errors and VerifyStatus signal, never the machine's own fprintd.
#include "platform/fprintd_local_auth.h"

#include "tests/support/await.h"
#include "tests/support/fake_fprintd.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QMetaMethod>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Short, because the cases that end by time-out really wait this long. Tests that must show
// another cause for the end use 60 seconds instead.
constexpr int kShortTimeoutMs = 300;

// Starts a check without waiting for it, so that a test can act while it runs. The result is
// stored before done is set, so done means the result is there. Both pointers must stay valid
// until then.
QCoro::Task<> authenticateInto(LocalAuth* auth, std::optional<bool>* result, bool* done) {
    *result = co_await auth->authenticate(QStringLiteral("Unlock Kelvory"), BiometricRequestOptions{});
    *done = true;
}

class Fprintd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(PrivateSystemBus::instance().address().isEmpty()) << "dbus-daemon did not start";
        fake = std::make_unique<FakeFprintd>();
        ASSERT_TRUE(fake->isRegistered());
        auth = std::make_unique<FprintdLocalAuth>(QDBusConnection::systemBus(), kShortTimeoutMs,
                                                  QStringLiteral("alice"));
    }
    // The client goes first, while the service it talks to is still on the bus.
    void TearDown() override {
        auth.reset();
        fake.reset();
    }
    // Runs `during` once the finger is awaited, then gives the check's answer.
    bool verifyWhile(const std::function<void()>& during) {
        std::optional<bool> result;
        bool done = false;
        auto task = authenticateInto(auth.get(), &result, &done);
        // Runs the event loop until the fake is verifying or the check has already ended, as it
        // does when the claim is refused. In the second case `during` is skipped, so expectations
        // inside it are not run.
        spinUntil([&] { return done || fake->verifying; });
        if (!done) {
            during();
        }
        spinUntil([&] { return done; });
        // A check that ended without storing an answer counts as not confirmed.
        return result.value_or(false);
    }
    bool verify() {
        return verifyWhile([] {});
    }
    // Whatever the answer, the claim is given back and nothing is left running.
    void expectReleased() {
        EXPECT_TRUE(fake->claimedBy.isEmpty()) << fake->calls.join(", ").toStdString();
        // Exactly one Release in the recorded calls, so a test that runs several checks must clear
        // the calls before each.
        EXPECT_EQ(fake->calls.count("Release"), 1) << fake->calls.join(", ").toStdString();
        EXPECT_FALSE(auth->isVerifying());
    }

    std::unique_ptr<FakeFprintd> fake;
    std::unique_ptr<FprintdLocalAuth> auth;
};

} // namespace

TEST_F(Fprintd, ReportsAFingerprintOnlyWithAReaderAndAnEnrolledFinger) {
    EXPECT_EQ(await(auth->availableBiometrics()), QStringList{"fingerprint"});
    // Exactly one call: asking what is available must not claim the reader.
    EXPECT_EQ(fake->calls, QStringList{"ListEnrolledFingers alice"}) << "the fingers of the given user";

    fake->enrolled.clear(); // answered with NoEnrolledPrints
    EXPECT_TRUE(await(auth->availableBiometrics()).isEmpty());

    fake->enrolled = {QStringLiteral("left-thumb")};
    fake->hasDevice = false; // answered with NoSuchDevice
    EXPECT_TRUE(await(auth->availableBiometrics()).isEmpty());

    fake.reset(); // no fprintd on the bus at all
    EXPECT_TRUE(await(auth->availableBiometrics()).isEmpty());
    // With no service to ask, the check answers false; it neither throws nor waits for a finger.
    EXPECT_FALSE(await(auth->authenticate(QStringLiteral("Unlock Kelvory"), BiometricRequestOptions{})));
}

TEST_F(Fprintd, OnlyAMatchConfirmsAndTheClaimIsAlwaysReleased) {
    struct Case {
        const char* what;
        // Sent by the fake once verification starts. The flag is the signal's "done" argument:
        // false for a retry, which leaves the check running, true for a status that ends it.
        std::vector<FakeFprintd::Status> statuses;
        bool expected;
    };
    const std::vector<Case> cases{
        {"a match", {{"verify-match", true}}, true},
        {"retries until a match",
         {{"verify-retry-scan", false},
          {"verify-swipe-too-short", false},
          {"verify-finger-not-centered", false},
          {"verify-remove-and-retry", false},
          {"verify-match", true}},
         true},
        {"no match", {{"verify-no-match", true}}, false},
        {"a retry, then no match", {{"verify-retry-scan", false}, {"verify-no-match", true}}, false},
        {"the reader went away", {{"verify-disconnected", true}}, false},
        {"an unknown error", {{"verify-unknown-error", true}}, false},
        {"a final status of another name", {{"verify-something-new", true}}, false},
        {"no finger: the time-out", {}, false},
        {"only retries: the time-out", {{"verify-retry-scan", false}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake->calls.clear();
        fake->statusesOnVerify = c.statuses;
        EXPECT_EQ(verify(), c.expected);
        EXPECT_EQ(fake->calls.mid(0, 2), (QStringList{"Claim alice", "VerifyStart any"}));
        // Stop before Release, in the cases ended by the time-out too, where no final status came
        // from the service.
        EXPECT_EQ(fake->calls.mid(fake->calls.size() - 2), (QStringList{"VerifyStop", "Release"}));
        expectReleased();
    }
}

TEST_F(Fprintd, AMatchFromAnyoneButTheClaimedDeviceOfFprintdIsIgnored) {
    const QString address = PrivateSystemBus::instance().address();
    // A second connection to the same bus has its own unique name, so its signal differs from a
    // real one in the sender alone.
    QDBusConnection impostor = QDBusConnection::connectToBus(address, QStringLiteral("impostor"));
    ASSERT_TRUE(impostor.isConnected());
    struct Case {
        const char* what;
        // Sends a finished match while the real check is waiting. The first case has the right
        // path but the wrong sender, the second the right sender but the wrong path, so a client
        // has to check both.
        std::function<void()> send;
    };
    const QString deviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
    const std::vector<Case> cases{
        {"another connection, same object path",
         [&] {
             QDBusMessage m = QDBusMessage::createSignal(FakeFprintd::kDevicePath, deviceInterface,
                                                         QStringLiteral("VerifyStatus"));
             m << QStringLiteral("verify-match") << true;
             impostor.send(m);
         }},
        {"fprintd itself, another device",
         [&] {
             QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/net/reactivated/Fprint/Device/7"),
                                                         deviceInterface, QStringLiteral("VerifyStatus"));
             m << QStringLiteral("verify-match") << true;
             fake->connection().send(m);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake->calls.clear();
        // The fake sends no match of its own here, so a true answer could come only from the
        // forged signal.
        EXPECT_FALSE(verifyWhile(c.send)) << "only the time-out ends it";
        expectReleased();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

TEST_F(Fprintd, ACancelDuringTheCheckFailsItAndReleasesTheClaim) {
    // With 60 seconds to go, a prompt false can come from the cancel and not from the time-out.
    auth = std::make_unique<FprintdLocalAuth>(QDBusConnection::systemBus(), 60'000, QStringLiteral("alice"));
    EXPECT_FALSE(verifyWhile([&] {
        auth->cancel();
        // A match that comes after the cancel changes nothing.
        fake->emitStatus(QStringLiteral("verify-match"), true);
    }));
    expectReleased();
    // The next check is a new one.
    fake->calls.clear();
    fake->statusesOnVerify = {{"verify-match", true}};
    // Neither the cancel nor the late match may carry over: the same object must accept a new
    // check and confirm it.
    EXPECT_TRUE(verify());
    expectReleased();
}

TEST_F(Fprintd, RefusalsOfFprintdAreFailures) {
    // The device claimed by another program: fprintd answers AlreadyInUse, nothing to release.
    fake->claimedBy = QStringLiteral(":1.999");
    EXPECT_FALSE(verify());
    // A claim that failed is not ours, so neither VerifyStop nor Release may follow; the other
    // program's claim stays in place, as the next line checks.
    EXPECT_EQ(fake->calls, QStringList{"Claim alice"});
    EXPECT_EQ(fake->claimedBy, ":1.999");

    // No finger enrolled: VerifyStart fails with NoEnrolledPrints after the claim.
    fake->claimedBy.clear();
    fake->calls.clear();
    fake->enrolled.clear();
    EXPECT_FALSE(verify());
    // Here the claim did succeed before VerifyStart failed, so it must be given back although no
    // verification ever ran.
    expectReleased();

    // No reader.
    fake->calls.clear();
    fake->hasDevice = false;
    EXPECT_FALSE(verify());
    // Without a device there is nothing to claim, and the check ends before any recorded call.
    EXPECT_TRUE(fake->calls.isEmpty());
}

TEST_F(Fprintd, FprintdLeavingDuringTheCheckFailsIt) {
    auth = std::make_unique<FprintdLocalAuth>(QDBusConnection::systemBus(), 60'000, QStringLiteral("alice"));
    EXPECT_FALSE(
        verifyWhile([&] { fake->connection().unregisterService(QStringLiteral("net.reactivated.Fprint")); }));
    // Only the client's own state is checked: with the name gone from the bus, no Release can be
    // expected to arrive.
    EXPECT_FALSE(auth->isVerifying());
}

TEST_F(Fprintd, TheAppsPromptShowsTheReasonForAsLongAsTheCheckRunsAndCanCancelIt) {
    QStringList shown;
    bool visible = false;
    std::function<void()> cancelPrompt;
    auth->setPrompt([&](QString reason, std::function<void()> cancel) -> std::shared_ptr<void> {
        shown << reason;
        visible = true;
        cancelPrompt = std::move(cancel);
        // The pointer is null, but a shared_ptr made with a deleter still runs it when the last
        // owner lets go. The check holds this handle while it runs, and dropping it is what hides
        // the prompt.
        return std::shared_ptr<void>(nullptr, [&](void*) { visible = false; });
    });
    EXPECT_FALSE(verifyWhile([&] {
        EXPECT_TRUE(visible);
        cancelPrompt();
    }));
    // One entry: the prompt was asked for once, with the caller's reason unchanged.
    EXPECT_EQ(shown, QStringList{"Unlock Kelvory"});
    EXPECT_FALSE(visible);
    expectReleased();
}

TEST_F(Fprintd, ASecondCheckWhileOneRunsIsRefusedAndLeavesTheFirstRunning) {
    auth = std::make_unique<FprintdLocalAuth>(QDBusConnection::systemBus(), 60'000, QStringLiteral("alice"));
    EXPECT_TRUE(verifyWhile([&] {
        // Runs inside the first check's wait, on the same object. The refusal must come at once
        // and must not clear the state of the check already running.
        EXPECT_FALSE(await(auth->authenticate(QStringLiteral("Another reason"), BiometricRequestOptions{})));
        EXPECT_TRUE(auth->isVerifying());
        EXPECT_EQ(fake->calls.count("Claim alice"), 1) << "the second asked fprintd nothing";
        // Ends the first check. The true answer expected above shows that it was still listening
        // after the second was turned away.
        fake->emitStatus(QStringLiteral("verify-match"), true);
    }));
    expectReleased();
}

TEST_F(Fprintd, TheApplicationEndingDuringTheCheckGivesTheReaderBack) {
    auth = std::make_unique<FprintdLocalAuth>(QDBusConnection::systemBus(), 60'000, QStringLiteral("alice"));
    EXPECT_FALSE(verifyWhile([&] {
        // What QCoreApplication::exec() emits as the event loop ends.
        const QMetaMethod aboutToQuit = QMetaMethod::fromSignal(&QCoreApplication::aboutToQuit);
        // The signal is private to QCoreApplication and cannot be emitted from here by name, so it
        // is invoked through the meta-object; the direct connection runs it before the call
        // returns.
        ASSERT_TRUE(aboutToQuit.invoke(QCoreApplication::instance(), Qt::DirectConnection));
    }));
    // The answer may arrive before the fake has handled the last calls, so the event loop runs on
    // until the claim is gone.
    spinUntil([&] { return fake->claimedBy.isEmpty(); });
    EXPECT_EQ(fake->calls.mid(fake->calls.size() - 2), (QStringList{"VerifyStop", "Release"}));
    expectReleased();
}
