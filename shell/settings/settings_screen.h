// - `SettingsScreen` (sections by vault mode; theme, language, tray and self-signed switches with
//   their stored values; the server form with its test, which makes an address active only when it
//   is the saved one; the auto-lock tile and chooser; tiles that push the feature screens; the
//   sections of `settingsGroup` filled from the `SettingsRegistry`; the export's warning,
//   re-verification and `VaultExportNotifier`; the reset), `PrivacyInfoScreen`, `resetAppData`
//   (`app_reset`: sign-out, both vaults locked, keys wiped, both databases overwritten and deleted,
//   secure store emptied, the database key in memory wiped and replaced by a new stored one as a
//   first start makes it, then the routing's providers re-read so the introduction follows),
//   `registerSettingsRoutes`.
// - The small widgets in `settings_screen_widgets` (`AutoLockTile`, `AutoLockChooser`) over the
//   kit's rows, labelled by `autoLockChoiceLabel` (`l10n/auto_lock_text.h`) as the sidebar's
//   auto-lock tile and chooser are.
#pragma once

#include "kit/icons.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"

#include "exchange/export/vault_export_notifier.h"
#include "platform/provider_container.h"
#include "session/server/connection_tester.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>

#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace kelvory {

class BusyButton;
class ConnectivityPanel;
class LabeledField;
class Navigator;
class ServerAddressForm;
class SettingsTile;
class SwitchTile;
class VaultMode;

// The app's one settings page: server addresses (server mode), auto-lock (standalone mode),
// theme, language, the privacy page, the tray, the feature screens and entries the modules
// register, the plaintext export, the CSV import and the reset of the app. It follows the vault
// mode, theme, language and tray settings as they change; the address fields are filled once,
// when the page is made.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    // Standalone exactly when the stored mode is "standalone"; anything else is server mode.
    bool isServerMode() const;

    LabeledField* internalField() const;
    LabeledField* externalField() const;
    BusyButton* testButton() const;
    BusyButton* saveButton() const { return m_save; }
    // The last test's panel, none before the first.
    ConnectivityPanel* connectionTestPanel() const;
    SwitchTile* selfSignedTile() const { return m_selfSigned; }
    SwitchTile* trayTile() const { return m_tray; }
    QRadioButton* themeButton(ThemeMode mode) const;
    // None: the row that follows the device.
    QRadioButton* languageButton(const std::optional<QString>& code) const;
    SettingsTile* exportRow(ExportFormat format) const;
    QPushButton* resetButton() const { return m_reset; }
    // The section with this object name ("serverSection", "autoLockSection", ...) when it is
    // shown.
    bool showsSection(const QString& objectName) const;

    bool isTesting() const;
    bool isSaving() const { return m_saving; }
    bool isExporting() const { return m_exporting; }

    void saveServerSettings();
    void testServerConnection();
    void exportVaultFromSettings(ExportFormat format);
    void resetAppData();

private:
    enum class Shown { always, server, standalone };
    // The section's widget, for the page's column; the mode decides later whether it shows.
    QWidget* makeSection(const char* objectName, Shown shown, int gapBefore, QWidget* content,
                         std::optional<IconGlyph> icon = std::nullopt,
                         std::function<QString(const AppLocalizations&)> title = {});
    // A card holding one tile that opens a page over the navigator.
    QWidget* pushTile(IconGlyph icon, const char* objectName, std::function<void(Navigator&)> open,
                      std::function<QString(const AppLocalizations&)> title,
                      std::function<QString(const AppLocalizations&)> subtitle);
    QWidget* buildServerForm();
    QWidget* buildAutoLockCard();
    QWidget* buildTrayCard();
    QWidget* buildThemeCard();
    QWidget* buildLanguageCard();
    QWidget* buildExportCard();
    QWidget* buildResetArea();
    QWidget* registeredEntries(const QString& group);

    void watchVaultMode(const std::shared_ptr<VaultMode>& mode);
    void applyVaultMode();
    void showTheme();
    void showLanguage();
    void showSelfSigned();
    void showTray();
    void setExporting(bool exporting);
    QCoro::Task<> saveTask();
    // Runs a change of a setting; one the disk refused is said in words and the screen shows the
    // value in force again (showInForce).
    void changeSetting(QCoro::Task<> change, void (SettingsScreen::*showInForce)());
    QCoro::Task<> verifyAndExport(ExportFormat format);
    QCoro::Task<> resetTask();

    ProviderContainer& m_container;
    struct Section {
        QWidget* widget;
        Shown shown;
    };
    std::vector<Section> m_sections;
    std::shared_ptr<void> m_modeSubscription;
    QMetaObject::Connection m_modeConnection;

    ServerAddressForm* m_form = nullptr;
    BusyButton* m_save = nullptr;
    SwitchTile* m_selfSigned = nullptr;
    SwitchTile* m_tray = nullptr;
    QButtonGroup* m_themeGroup = nullptr;
    std::vector<std::pair<ThemeMode, QRadioButton*>> m_themeButtons;
    QButtonGroup* m_languageGroup = nullptr;
    std::vector<std::pair<std::optional<QString>, QRadioButton*>> m_languageButtons;
    SettingsTile* m_exportCsv = nullptr;
    SettingsTile* m_exportJson = nullptr;
    QPushButton* m_reset = nullptr;

    bool m_saving = false;
    bool m_exporting = false;
    bool m_resetting = false;
};

} // namespace kelvory
