// `RootApp` (theme of the stored mode, dark until it has loaded; the catalogue and Qt's own texts
// of the stored or the device's language; the navigator with the app shell first; the snack-bar
// host; `ActivityTracker` fed by every pointer and key press and each return to the foreground, its lock
// popping to the first page and closing dialogs); `AppStartup` (folders, secure store, keyring
// check, database cipher, the container with both as overrides, the root app, the chores after the
// first frame; the window is shown with its first screen); `StartupErrorPage` (no keyring, locked
// keyring, unreadable store, other failure; retry).
#pragma once

#include "kit/color_scheme.h"
#include "l10n/toolkit_translations.h"

#include "platform/provider_container.h"
#include "session/plaintext_holders.h"

#include <QLocale>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QMainWindow;

namespace kelvory {

class ActivityTracker;
class HomeRouter;
class LocalizationScope;
class Navigator;
class SnackBarHost;

// Where the device's preferences come from: its first preferred locale (none when it has
// none) and the brightness of its colour scheme (none when it cannot be read).
struct DeviceSettings {
    std::function<std::optional<QLocale>()> locale;
    std::optional<Brightness> brightness;
};

// The device as Qt sees it: the first of the system's UI languages; the brightness of the
// platform palette (read before the app sets its own).
DeviceSettings systemDeviceSettings();

// The app in the main window: the theme of the stored mode (dark until it has loaded), the
// catalogue of the stored language (else the device's), one navigator whose first page is the
// app shell with the home router, the snack-bar host, and the activity tracker above every
// page and dialog (pointer and key presses of the whole application, returns to the foreground). When
// a vault locks, the navigator pops to its first page and closes its dialogs.
class RootApp : public QObject, private PlaintextHolder {
    Q_OBJECT
public:
    RootApp(ProviderContainer& container, QMainWindow& window, LocalizationScope& scope,
            DeviceSettings device, QObject* parent = nullptr);
    ~RootApp() override;

    Navigator& navigator() const { return *m_navigator; }
    HomeRouter& router() const { return *m_router; }
    SnackBarHost& snackBars() const { return *m_snackBars; }
    ActivityTracker& activityTracker() const { return *m_tracker; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A lock of either vault, and a sign-out, close every page and dialog above the home (their
    // fields and labels go with them) and take back a copied secret the clipboard still holds.
    void leaveToHome();
    void letGoOfPlaintext() override { leaveToHome(); }
    bool holdsNoPlaintext() const override;
    void applyTheme();
    void applyLanguage();

    ProviderContainer& m_container;
    QMainWindow& m_window;
    LocalizationScope& m_scope;
    DeviceSettings m_device;
    Navigator* m_navigator;
    HomeRouter* m_router;
    SnackBarHost* m_snackBars = nullptr;
    std::unique_ptr<ActivityTracker> m_tracker;
    ToolkitTranslations m_toolkitTexts;
};

} // namespace kelvory
