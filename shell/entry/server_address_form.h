// - The entry screens registered as routes by `registerEntryRoutes`: `OnboardingScreen` (pager,
//   dots), `VaultModeChooserScreen` (`VaultModeOptionCard`), `ServerSetupScreen`
//   (`ConnectivityPanel`, the URL and pin checks `isValidServerUrl`/`isValidCertificatePin`),
//   `ServerAddressForm` (`server_address_form`: the address fields with LAN discovery, their check,
//   the connection test and its result, shared with the settings' server form), `LanDiscoveryPanel`
//   (`DiscoveredServerTile`), `LoginScreen`, `TwoFactorScreen` (`TwoStepMethodRow`), `LockScreen`,
//   `MasterPasswordDialog` with `showMasterPasswordDialog`.
// - Shared bits in `entry_widgets` (`LabeledField`; the page bar and busy button come from the
//   kit's `page_widgets`) and the texts of failures in `entry_texts` (docs/entry_screens.md).
#pragma once

#include "platform/provider_container.h"
#include "session/server/connection_tester.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class QVBoxLayout;
class QWidget;

namespace kelvory {

struct Failure;
class AppLocalizations;
class BusyButton;
class ConnectivityPanel;
class LabeledField;
class LanDiscoveryPanel;

// What the server setup and the settings' server form share: the internal address with the LAN
// discovery under it, the external address, the connection test with its result panel, and the
// check of both addresses. The screens place the pieces and add what is their own (the pin, the
// save button).
class ServerAddressForm : public QObject {
    Q_OBJECT
public:
    // The widgets are made as children of parent; resultGap is the space above a test's result.
    ServerAddressForm(ProviderContainer& container, QWidget* parent, int resultGap);

    // Internal address, LAN discovery, external address, 12 px apart.
    void addAddressRows(QVBoxLayout* column);
    LabeledField* internalField() const { return m_internal; }
    LabeledField* externalField() const { return m_external; }
    LanDiscoveryPanel* lanPanel() const { return m_lan; }
    BusyButton* testButton() const { return m_test; }
    // Holds the last test's panel; hidden before the first test and while one runs.
    QWidget* resultSlot() const { return m_slot; }
    ConnectivityPanel* panel() const { return m_panel; }
    bool isTesting() const { return m_testing; }

    // The addresses as they are used: without the blanks around them.
    QString internalUrl() const;
    QString externalUrl() const;
    void setUrls(const std::optional<QString>& internalUrl, const std::optional<QString>& externalUrl);
    // Marks each address that is not a server URL; true when both are.
    bool validateUrls();
    // Probes both addresses (check them first); a test already running is left alone.
    void startTest();
    // Captions, hints, the test button and the messages already shown, in the language given.
    void applyTexts(const AppLocalizations& l);

private:
    QCoro::Task<> testTask();
    void showResult(const std::optional<ConnectivityResult>& result, const QString& internalUrl,
                    const QString& externalUrl);

    ProviderContainer& m_container;
    LabeledField* m_internal;
    LanDiscoveryPanel* m_lan;
    LabeledField* m_external;
    BusyButton* m_test;
    QWidget* m_slot;
    ConnectivityPanel* m_panel = nullptr;
    bool m_testing = false;
};

// Says on the screen's snack bar that a setting was not stored, and why; the value in force stays.
void showSettingNotSaved(QWidget* screen, const Failure& failure);

// Saves the addresses, and the pin where one is given, as the server settings. A write the disk
// refused is said in words on the screen's snack bar, the addresses in force stay as they were,
// and false comes back.
QCoro::Task<bool> saveServerSettingsFrom(QWidget* screen, ProviderContainer& container, QString internalUrl,
                                         QString externalUrl, std::optional<QString> pin = std::nullopt,
                                         bool clearPin = false);

} // namespace kelvory
