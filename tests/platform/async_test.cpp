/*
 * Runs coroutine tasks that nobody awaits and checks what becomes of them: an exception ends up in
 * the log under the given tag, and work for a deleted object is skipped. The tasks suspend on a
 * short timer, so they finish only while spinAtMost5s turns the event loop. Log lines are caught
 * through a global sink, which each test using it resets before its local list goes away.
 */
#include "platform/async.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

// Suspends before throwing, so the exception arises after fireAndForget has returned and no caller
// is left to catch it.
QCoro::Task<int> failAfterATick() {
    QTimer t;
    t.setSingleShot(true);
    t.start(1);
    co_await t;
    throw AppError(QStringLiteral("vault_locked"));
}

void spinAtMost5s(const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

class Screen : public QObject {
public:
    int updates = 0;
};

int g_finished = 0;

// The QPointer is taken by value, so the coroutine frame holds its own copy, which turns null when
// the Screen is deleted.
QCoro::Task<> loadInto(QPointer<Screen> guard) {
    QTimer t;
    t.setSingleShot(true);
    t.start(1);
    co_await t;
    // Counted before the check, so the skipped run counts too and the test can wait for 2.
    ++g_finished;
    if (!alive(guard)) {
        co_return;
    }
    guard->updates++;
}

} // namespace

TEST(FireAndForget, LogsTheExceptionOfADroppedTaskUnderItsTag) {
    QStringList lines;
    setLogSink([&](const QString& l) { lines << l; });
    fireAndForget(failAfterATick(), QStringLiteral("Vault"));
    spinAtMost5s([&] { return !lines.isEmpty(); });
    setLogSink({});
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "[Vault] uncaught: Exception: vault_locked");
}

TEST(GuardAfterAwait, SkipsWorkForAnObjectThatIsGone) {
    auto* kept = new Screen;
    auto* gone = new Screen;
    fireAndForget(loadInto(QPointer<Screen>(kept)), QStringLiteral("Test"));
    fireAndForget(loadInto(QPointer<Screen>(gone)), QStringLiteral("Test"));
    // Deleted while its task is suspended on the timer.
    delete gone;
    spinAtMost5s([&] { return g_finished == 2; });
    EXPECT_EQ(kept->updates, 1);
    delete kept;
}

TEST(AppErrorText, HasTheExceptionFormAndLogLinesTheTagForm) {
    const AppError e(QStringLiteral("no_cache"), QStringLiteral("detail"));
    // The detail text stays out of both forms.
    EXPECT_EQ(e.toString(), "Exception: no_cache");
    EXPECT_EQ(errorText(e), "Exception: no_cache");
    EXPECT_EQ(errorText(std::runtime_error("HTTP 500: boom")), "HTTP 500: boom");
    QStringList lines;
    setLogSink([&](const QString& l) { lines << l; });
    logLine(QStringLiteral("VaultRepo"), QStringLiteral("sync done"));
    setLogSink({});
    EXPECT_EQ(lines, QStringList{"[VaultRepo] sync done"});
}
