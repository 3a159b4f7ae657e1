// The tray on a real X display with a real tray host (trayer), started by with_tray_host.sh;
// skipped elsewhere. Clicks and keys come from outside through xdotool, the clipboard is read
// back by xclip, and the 30 s clearing runs on the manual clock.
#include "shell/app_shell.h"
#include "shell/tray_service.h"

#include "settings_fixture.h"

#include "kit/assets.h"
#include "platform/qt_clipboard/qt_clipboard.h"
#include "session/auth/lock_notifier.h"
#include "session/vault/vault_notifier.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// Runs an X tool while this process goes on answering X requests (xclip asks the clipboard's
// owner, which is us).
QString runTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        ADD_FAILURE() << "cannot start " << program.toStdString();
        return {};
    }
    for (int i = 0; i < 1000 && process.state() != QProcess::NotRunning; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        process.waitForFinished(5);
    }
    if (exitCode != nullptr) {
        *exitCode = process.exitCode();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The icon's own X window: the small one among this process's windows (trayer embeds it).
QString iconWindow() {
    const QStringList ids =
        runTool("xdotool", {"search", "--pid", QString::number(QCoreApplication::applicationPid())})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const QString shell = runTool("xdotool", {"getwindowgeometry", "--shell", id});
        int width = 0;
        int height = 0;
        for (const QString& line : shell.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("WIDTH="))) {
                width = line.mid(6).toInt();
            } else if (line.startsWith(QLatin1String("HEIGHT="))) {
                height = line.mid(7).toInt();
            }
        }
        if (width > 0 && width <= 64 && height > 0 && height <= 64) {
            return id;
        }
    }
    return {};
}

void clickIcon(const QString& window, int button) {
    runTool("xdotool", {"mousemove", "--window", window, "5", "5", "click", QString::number(button)});
}

QString clipboardText() {
    int code = 0;
    const QString text = runTool("xclip", {"-o", "-selection", "clipboard"}, &code);
    return code == 0 ? text : QString();
}

class TrayHost : public ::testing::Test {
protected:
    AppLanguage language;
    std::unique_ptr<SettingsWorld> world;
    std::unique_ptr<QMainWindow> window;

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("KELVORY_TRAY_HOST")) {
            GTEST_SKIP() << "needs a tray host: run through with_tray_host.sh";
        }
        language.set("en");
        setAssetRoot(QString::fromLocal8Bit(qgetenv("KELVORY_SOURCE_DIR")));
        world = std::make_unique<SettingsWorld>(QMap<QString, QString>{}, std::vector<ProviderOverride>{},
                                                std::make_shared<QtClipboard>());
        window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new AppShell(world->c(), new QWidget));
        window->resize(400, 300);
        window->show();
    }
    void TearDown() override {
        window.reset();
        world.reset();
    }
    std::shared_ptr<TrayService> tray() { return world->c().read(trayServiceProvider); }
};

TEST_F(TrayHost, TheIconSitsInTheTrayAndItsMenuCopiesAPasswordThatClearsItself) {
    ASSERT_TRUE(eventually([&] { return tray()->isInitialised(); }));
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_TRUE(eventually([&] { return !tray()->icon()->geometry().isEmpty(); })) << "never embedded";

    QString icon;
    ASSERT_TRUE(eventually([&] { return !(icon = iconWindow()).isEmpty(); })) << "no icon window";

    // Left click: the window comes back.
    window->hide();
    clickIcon(icon, 1);
    ASSERT_TRUE(eventually([&] { return window->isVisible(); }));

    world->serve(OrderedJson::array({world->login(1), world->login(2, false)}));
    const auto vault = world->c().read(VaultStateProvider);
    await(vault->loadVault());
    await(vault->whenDecrypted());
    settle();

    // Right click: the menu of the unlocked vault; keys walk to the first favourite's password.
    clickIcon(icon, 3);
    ASSERT_TRUE(eventually([&] { return tray()->menu()->isVisible(); }));
    EXPECT_NE(tray()->menu()->findChild<QMenu*>("item_login-1"), nullptr);
    EXPECT_EQ(tray()->menu()->findChild<QMenu*>("item_login-2"), nullptr);
    for (const char* key : {"Down", "Down", "Right", "Down", "Return"}) {
        runTool("xdotool", {"key", key});
        QTest::qWait(150);
    }
    ASSERT_TRUE(eventually([&] { return clipboardText() == "secret-1"; }));
    world->clock->advance(29'000);
    EXPECT_EQ(clipboardText(), "secret-1");
    world->clock->advance(1'000);
    EXPECT_EQ(clipboardText(), "");

    // Locked: the reduced menu pops up.
    world->c().read(LockStateProvider)->lockVault();
    settle();
    clickIcon(icon, 3);
    ASSERT_TRUE(eventually([&] { return tray()->menu()->isVisible(); }));
    QStringList keys;
    for (QAction* a : tray()->menu()->actions()) {
        keys << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    }
    EXPECT_EQ(keys, (QStringList{"open", "-", "-", "quit"}));
    runTool("xdotool", {"key", "Escape"});
}

} // namespace
} // namespace kelvory::test
