#pragma once

#include "shell/root_app.h"

#include "core/db_crypto.h"
#include "core/secure_storage.h"
#include "platform/provider_container.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

class QMainWindow;

namespace kelvory {

class LocalizationScope;

// What the start-up runs; the program passes the real steps, tests their own.
struct StartupSteps {
    std::function<QCoro::Task<std::shared_ptr<SecureStorage>>()> initSecureStorage;
    std::function<QCoro::Task<std::shared_ptr<DbCrypto>>(std::shared_ptr<SecureStorage>)> initDbCrypto;
    // Every override of the container besides the store and the database cipher.
    std::function<std::vector<ProviderOverride>()> overrides;
    // Fills the route and settings registries before the first screen is made.
    std::function<void(ProviderContainer&)> registerScreens;
    // The background chores, started once after the first frame of the app.
    std::function<void(ProviderContainer&)> runStartupTasks;
    DeviceSettings device;
};

// Prepares what must exist before the first screen and then runs the root app in the window:
// the app-data folders, the secure store, the database cipher and the one state container with
// the two of them as overrides. When the keyring cannot be used, or a key the app needs cannot
// be read, the window shows what is wrong and a retry instead; nothing is created in the
// meantime (a database key made after a failed read would orphan every stored blob). The
// window is shown once its first screen is laid out, never empty.
class AppStartup : public QObject {
    Q_OBJECT
public:
    AppStartup(QMainWindow& window, StartupSteps steps, QObject* parent = nullptr);
    ~AppStartup() override;

    // Runs the start; a retry on the error screen runs it again.
    QCoro::Task<> run();

    ProviderContainer* container() const { return m_container.get(); }
    RootApp* rootApp() const { return m_root.get(); }
    LocalizationScope& localization() const { return *m_scope; }

signals:
    // The window shows a screen: the app's first one, or a start-up error.
    void screenShown();

private:
    void showError(const QString& code, const QString& detail);
    void showWindow();

    QMainWindow& m_window;
    StartupSteps m_steps;
    LocalizationScope* m_scope;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<RootApp> m_root;
    bool m_running = false;
    bool m_tasksStarted = false;
};

} // namespace kelvory
