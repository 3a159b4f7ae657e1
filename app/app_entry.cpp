#include "app/app_entry.h"

#include "app/session_wiring.h"

#include "shell/main_window.h"
#include "shell/startup.h"
#include "shell/tray_service.h"

#include "kit/assets.h"

#include "core/secure_storage.h"
#include "platform/app_paths.h"
#include "platform/memory_release.h"
#include "platform/run_for.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QIcon>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> g_starting{true};
QtMessageHandler g_previousHandler = nullptr;

// Until the event loop runs, a fatal toolkit message means the app or its window could not be
// created (no display, no platform plugin): the process ends with exit code 1, not a crash.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && g_starting.load()) {
        std::fprintf(stderr, "[Runner] cannot create the app: %s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
    }
}

} // namespace

int kelvory_app_main(int argc, char** argv, int argumentCount, const char* const* arguments) {
    // Every file and folder the process makes is its user's alone, also those it does not make
    // itself: the toolkit's settings (the file dialog's history names the folders browsed), the
    // font and shader caches of the libraries below it. The app's own files set their modes as
    // well, whatever the umask.
    ::umask(S_IRWXG | S_IRWXO);
    // A crash while the vault is open writes no core file of it, whatever the desktop's core
    // setting, and no other process of the user may attach to this one or read its memory.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The app reads no arguments of its own; the toolkit takes its options from argv.
    (void)argumentCount;
    (void)arguments;
    // The allocator's thresholds are the whole process's: set once, before any thread or large
    // load exists, so that the memory a locked vault frees goes back to the system.
    kelvory::keepFreedMemoryReturnable();
    g_previousHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvory"));
    QApplication::setOrganizationName(QStringLiteral("Kelvory"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kelvory"));
    QApplication::setDesktopFileName(QStringLiteral("com.morvane.Kelvory"));
    QApplication::setWindowIcon(QIcon(kelvory::assetRoot() + QStringLiteral("/assets/icon/app_icon.png")));
    // A second start on the same data folder brings the running app forward and ends.
    kelvory::SingleInstance instance(kelvory::app_paths::appDataDirPath());
    if (instance.handedOver()) {
        return 0;
    }

    kelvory::StartupSteps steps;
    steps.initSecureStorage = [] { return kelvory::initSecureStorage(); };
    steps.initDbCrypto = [](std::shared_ptr<kelvory::SecureStorage> storage) {
        return kelvory::initStoredData(std::move(storage));
    };
    steps.overrides = kelvory::appOverrides;
    steps.registerScreens = kelvory::registerScreens;
    steps.runStartupTasks = kelvory::runStartupTasks;
    steps.device = kelvory::systemDeviceSettings();

    kelvory::MainWindow window;
    kelvory::AppStartup startup(window, std::move(steps));
    // Before its first screen the window is not shown yet, and the start shows it anyway.
    QObject::connect(&instance, &kelvory::SingleInstance::activationRequested, &window, [&window] {
        if (window.isVisible()) {
            kelvory::showAndFocusWindow(&window);
        }
    });
    kelvory::runFor(&startup, startup.run(), QStringLiteral("Startup"));
    g_starting.store(false);
    const int code = QApplication::exec();
    return code;
}
