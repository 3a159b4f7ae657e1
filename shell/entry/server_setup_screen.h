#pragma once

#include "platform/provider_container.h"
#include "session/server/connection_tester.h"

#include <QFrame>
#include <QWidget>

#include <optional>

class QLineEdit;
class QToolButton;

namespace kelvory {

class BusyButton;
class LabeledField;
class LanDiscoveryPanel;
class ServerAddressForm;

// A server address field: the link icon, URL input hints.
QLineEdit* serverUrlEdit(const char* objectName);

// Probes both addresses; when they are the saved ones, the one that answered best becomes the
// live client's address.
QCoro::Task<ConnectivityResult> testServerUrls(ProviderContainer& container, QString internalUrl,
                                               QString externalUrl);

// The result of a connection test: one chip per URL with its latency, a warning for each
// address that answered over plain http from another machine, then the URL the test
// recommends, or the warning that no server answered.
class ConnectivityPanel : public QFrame {
    Q_OBJECT
public:
    ConnectivityPanel(const ConnectivityResult& result, const QString& internalUrl,
                      const QString& externalUrl, QWidget* parent = nullptr);
    QStringList rowTexts() const;
    QString recommendation() const;
    QStringList notEncryptedWarnings() const;

private:
    QStringList m_rows;
    QStringList m_warnings;
    QString m_recommendation;
};

// The first step of server mode: the internal and external addresses, an optional certificate
// pin, a connection test and saving. Saving stores the settings; the home routing then moves
// on to the login.
class ServerSetupScreen : public QWidget {
    Q_OBJECT
public:
    explicit ServerSetupScreen(ProviderContainer& container, QWidget* parent = nullptr);

    LabeledField* internalField() const;
    LabeledField* externalField() const;
    LabeledField* pinField() const { return m_pin; }
    LanDiscoveryPanel* lanPanel() const;
    BusyButton* testButton() const;
    BusyButton* saveButton() const { return m_save; }
    // The panel of the last test, none before the first.
    ConnectivityPanel* connectivityPanel() const;
    bool isTesting() const;
    bool isSaving() const { return m_saving; }

    void runConnectionTest();
    void saveServerSetup();
    // Shown only while the screen is a page pushed over another (from the data hub of a
    // standalone vault): there the home routing moves nothing on after a save, so the page
    // goes back itself.
    QToolButton* backButton() const { return m_back; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool isPushedPage() const;
    bool validateForm();
    QCoro::Task<> saveTask();

    ProviderContainer& m_container;
    ServerAddressForm* m_form;
    LabeledField* m_pin;
    BusyButton* m_save;
    QToolButton* m_back;
    bool m_saving = false;
};

} // namespace kelvory
