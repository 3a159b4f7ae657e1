/*
 * Checks the AT-SPI autofill handler at two levels: direct method calls whose replies are
 * compared, and fills through AutofillService that must land in the login window of a separate Qt
 * process. Handler and service share one MethodChannels object, in which the handler is registered
 * under autofillChannel::name. The child process takes commands on standard input and answers in
 * lines on standard output, so field texts come from the program that was filled, not from the
 * handler. A fill has a window to go to only once targetProcess() equals the child's pid, so such
 * tests begin with remembered().
 */
#include "platform/atspi_autofill/atspi_autofill_handler.h"

#include "kit/navigator.h"
#include "platform/autofill_channel.h"
#include "tools/autofill_service.h"
#include "tools/ui/launch_flows.h"

#include "platform/clock_providers.h"
#include "platform/manual_clock.h"
#include "tests/kit/kit_test_support.h"
#include "tests/support/await.h"
#include "tests/support/fake_clipboard.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace kelvory::test {
namespace {

// Goes straight to the handler, so a test sees the reply's kind, code and message, which the
// service's AutoFillResult does not show.
MethodReply call(AtspiAutofillHandler& handler, const QString& method, QVariant arguments = {}) {
    return handler.handleAutofillCall(MethodCall{method, std::move(arguments)});
}

QVariantMap credentials(QVariant username, QVariant password) {
    return {{QStringLiteral("username"), std::move(username)},
            {QStringLiteral("password"), std::move(password)}};
}

// The channel's own answers, which need no other program (no accessibility bus either).
TEST(AutofillChannel, AnswersThePermissionQuestionsAndRefusesWhatItDoesNotKnow) {
    auto channels = std::make_shared<MethodChannels>();
    AtspiAutofillHandler handler(channels);
    ASSERT_TRUE(channels->hasHandler(autofillChannel::name));

    const MethodReply check = call(handler, "checkPermission");
    EXPECT_EQ(check.kind, MethodReply::Kind::success);
    EXPECT_EQ(check.result, QVariant(true));
    // The stray 42 shows that an argument does no harm here; success carries a null result.
    const MethodReply request = call(handler, "requestPermission", 42);
    EXPECT_EQ(request.kind, MethodReply::Kind::success);
    EXPECT_TRUE(request.result.isNull());
    // Names must match exactly: "FillCredentials" differs from the real method in one capital
    // only.
    EXPECT_EQ(call(handler, "fill").kind, MethodReply::Kind::notImplemented);
    EXPECT_EQ(call(handler, "FillCredentials").kind, MethodReply::Kind::notImplemented);

    // Not tied to targetProcess(), so the argument's type has to be refused whether or not a
    // window is known.
    for (const QVariant& notAMap : {QVariant(), QVariant(QVariantList{"u", "p"}), QVariant("u")}) {
        const MethodReply refused = call(handler, "fillCredentials", notAMap);
        EXPECT_EQ(refused.code, "INVALID_ARGS");
        EXPECT_EQ(refused.message, "Expected map");
    }
    // On a live desktop the handler may already have a target, and this call would then be a real
    // fill.
    if (handler.targetProcess() == 0) {
        const MethodReply none = call(handler, "fillCredentials", credentials("u", "p"));
        EXPECT_EQ(none.code, "NO_TARGET");
        EXPECT_EQ(none.message, "no_target");
    }

    // The channel goes with its handler.
    { AtspiAutofillHandler gone(channels); }
    // The outer handler is still in scope here, yet the name is free, so checks that need the
    // registration belong above.
    EXPECT_FALSE(channels->hasHandler(autofillChannel::name));
}

// Another program's login window (the tests' own Qt program, with accessibility on).
class TargetWindow {
public:
    // Blocks for up to 10 s for the start and 20 s for "ready"; failure shows only in started().
    // "ready" is printed after the window asks for activation, not once it is active, which is why
    // remembered() still has to wait.
    explicit TargetWindow(const QStringList& fields) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        // Makes Qt publish its accessibility tree even when no assistive technology has asked for
        // it.
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        m_process.setProcessEnvironment(env);
        // Only the error output is passed on; standard output stays a pipe, as it carries the
        // answers.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Built beside this test (a path compiled in would keep other checkouts from the cache).
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/autofill_target"), fields);
        m_started = m_process.waitForStarted(10000) && readLine(20000) == "ready";
    }
    ~TargetWindow() { quit(); }

    bool started() const { return m_started; }
    // Is 0 when the process is not running, the same value targetProcess() has without a target,
    // so started() must be checked as well.
    qint64 pid() const { return m_process.processId(); }
    // Activates the login window anew (through a second window) and waits until it is active.
    void activate() {
        m_process.write("activate\n");
        // The answer is dropped but must be read, or the next texts() would take "activated" for
        // its JSON. It comes after two 200 ms timers in the child.
        readLine(10000);
    }
    // Each field's text, by object name.
    QJsonObject texts() {
        m_process.write("dump\n");
        // With no answer the line is empty and the result is an empty object.
        return QJsonDocument::fromJson(readLine(10000)).object();
    }
    // Closing the input is the child's signal to quit; killing is the fallback after 10 s. The
    // state check lets a test call this before the destructor does so again.
    void quit() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

private:
    // Reads in the event loop: the app side keeps answering meanwhile.
    QByteArray readLine(int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < timeoutMs &&
               m_process.state() == QProcess::Running) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Sends what write() has buffered and keeps the loop from spinning, since
            // processEvents() returns at once when nothing is pending.
            m_process.waitForReadyRead(20);
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
    bool m_started = false;
};

// The native side on a real accessibility bus (with_atspi.sh), the app's service over it.
class AtspiAutofill : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("KELVORY_ATSPI")) {
            GTEST_SKIP()
                << "needs a display and an accessibility bus: runs under tests/autofill/with_atspi.sh";
        }
        if (!handler->listening()) {
            GTEST_SKIP() << "the accessibility bus did not answer";
        }
    }

    // Starts the window and waits until the native side has taken it for the window the user
    // left. Should its first activation go unheard, it is activated anew, and the activations
    // of the way (its second window's) are let settle.
    std::unique_ptr<TargetWindow> remembered(const QStringList& fields) {
        auto window = std::make_unique<TargetWindow>(fields);
        EXPECT_TRUE(window->started());
        // The first round only waits, up to 5 s, for the activation at start. Up to three more
        // rounds activate the window and wait 2 s each, plus 0.5 s to settle: 5 + 3 × 2.5 = 12.5 s
        // at worst, besides the time activate() takes.
        for (int attempt = 0; attempt < 4 && handler->targetProcess() != window->pid(); ++attempt) {
            if (attempt > 0) {
                window->activate();
            }
            spinFor(attempt == 0 ? 5000 : 2000, [&] { return handler->targetProcess() == window->pid(); });
            // The pid cannot tell the login window from the second one, as both belong to one
            // process, so late activations get the full 500 ms to arrive. The loop then compares
            // the target again.
            if (attempt > 0) {
                spinFor(500, [] { return false; });
            }
        }
        EXPECT_EQ(handler->targetProcess(), window->pid());
        return window;
    }
    // Tests the condition before the first wait and does not report a timeout, so callers check
    // the outcome themselves.
    static void spinFor(int ms, const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    AutoFillResult fill(std::optional<QString> username, std::optional<QString> password) {
        return await(service.fill(std::move(username), std::move(password)));
    }

    // Declared first because the handler and the service are built from it; they are destroyed
    // before it, in reverse order.
    std::shared_ptr<MethodChannels> channels = std::make_shared<MethodChannels>();
    std::shared_ptr<AtspiAutofillHandler> handler = std::make_shared<AtspiAutofillHandler>(channels);
    AutofillService service{channels};
};

TEST_F(AtspiAutofill, FillsTheFirstEnabledTextAndPasswordFieldsOfTheWindowLeftLast) {
    // The disabled field stands before the wanted one and a second password field after it, so
    // taking the first field regardless of state, or filling every password field, would show.
    auto window = remembered({"old:disabled", "user", "password:password", "confirm:password"});
    // In UTF-8 the umlaut takes two bytes and the emoji four, and the emoji is two QChars, so a
    // length counted in the wrong unit would garble the text.
    const QString user = QStringLiteral("Jörg ǅ 用户 😀");
    EXPECT_EQ(fill(user, QStringLiteral("pä ss\"word")), AutoFillResult::success);
    QJsonObject texts = window->texts();
    EXPECT_EQ(texts.value("old").toString(), "");
    EXPECT_EQ(texts.value("user").toString(), user);
    EXPECT_EQ(texts.value("password").toString(), "pä ss\"word");
    EXPECT_EQ(texts.value("confirm").toString(), "");

    // An empty user name is no value: only the password field changes.
    EXPECT_EQ(fill(QString(), QStringLiteral("second")), AutoFillResult::success);
    texts = window->texts();
    EXPECT_EQ(texts.value("user").toString(), user);
    // The exact match also shows that the earlier password was replaced, not added to.
    EXPECT_EQ(texts.value("password").toString(), "second");
    EXPECT_EQ(texts.value("confirm").toString(), "");
}

TEST_F(AtspiAutofill, APasswordNeverGoesIntoAFieldThatIsNotAPasswordField) {
    auto window = remembered({"note"});
    EXPECT_EQ(fill(std::nullopt, QStringLiteral("secret")), AutoFillResult::noFields);
    EXPECT_EQ(window->texts().value("note").toString(), "");
    // The same window now succeeds: a missing password field matters only when a password is
    // given.
    EXPECT_EQ(fill(QStringLiteral("me"), std::nullopt), AutoFillResult::success);
    EXPECT_EQ(window->texts().value("note").toString(), "me");
}

TEST_F(AtspiAutofill, AWindowWithOnlyDisabledFieldsTakesNothing) {
    auto window = remembered({"user:disabled", "password:password:disabled"});
    // The window is known but has nothing to fill, hence noFields and not noTarget.
    EXPECT_EQ(fill(QStringLiteral("me"), QStringLiteral("pw")), AutoFillResult::noFields);
    const QJsonObject texts = window->texts();
    EXPECT_EQ(texts.value("user").toString(), "");
    EXPECT_EQ(texts.value("password").toString(), "");
}

TEST_F(AtspiAutofill, AWindowWhoseProgramEndedIsNoTarget) {
    auto window = remembered({"user", "password:password"});
    // Returns after the process has ended, so the handler is left with a target that no longer
    // exists.
    window->quit();
    EXPECT_EQ(fill(QStringLiteral("me"), QStringLiteral("pw")), AutoFillResult::noTarget);
}

TEST_F(AtspiAutofill, WithNoTargetTheUserGetsTheManualCopyDialog) {
    // With a target the fill could succeed, and the dialog would have no reason to appear.
    ASSERT_EQ(handler->targetProcess(), 0);
    auto clock = std::make_shared<ManualClock>();
    std::vector<ProviderOverride> overrides = manualClockOverrides(clock);
    overrides.push_back(
        ProviderOverride::withValue<Clipboard>(platformClipboardProvider, std::make_shared<FakeClipboard>()));
    // Ties autofillItem() to this fixture's handler, the one just checked to have no target.
    overrides.push_back(ProviderOverride::withValue(methodChannelsProvider, channels));
    ProviderContainer container(std::move(overrides));
    // Declared after the container, so the widgets are destroyed before the providers. The main
    // window owns the navigator through setCentralWidget().
    QMainWindow main;
    auto* navigator = new Navigator;
    auto* page = new QWidget;
    navigator->push(page);
    main.setCentralWidget(navigator);
    main.show();

    VaultItem item;
    item.id = QStringLiteral("id");
    item.login = ItemLogin{};
    item.login->username = QStringLiteral("me");
    item.login->password = QStringLiteral("pw");
    await(autofillItem(page, container, item));
    settle();
    auto* dialog = main.findChild<QDialog*>("manualAutofillDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->findChild<ManualAutofillField*>("manualUsernameField"), nullptr);
    EXPECT_NE(dialog->findChild<ManualAutofillField*>("manualPasswordField"), nullptr);
    // Closes the dialog while the container and the main window still exist.
    navigator->closeDialogs();
    settle();
}

} // namespace
} // namespace kelvory::test
