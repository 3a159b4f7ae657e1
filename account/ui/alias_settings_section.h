#pragma once

#include "account/email_aliases.h"

#include "platform/provider_container.h"

#include <QFrame>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QWidget;

namespace kelvory {

class PasswordField;
class ThemedIconLabel;

// The e-mail alias settings in the settings screen: a collapsed row that names the configured
// provider, which opens to the provider choice, the API key and save and remove.
class AliasSettingsSection : public QFrame {
    Q_OBJECT
public:
    explicit AliasSettingsSection(ProviderContainer& container, QWidget* parent = nullptr);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    EmailAliasProvider selectedProvider() const { return m_selected; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void takeStoredSettings();
    void saveSettings();
    void removeSettings();
    void selectProvider(EmailAliasProvider provider);

    ProviderContainer& m_container;
    EmailAliasProvider m_selected = EmailAliasProvider::simplelogin;
    bool m_saving = false;
    bool m_saved = false;
    bool m_tookStored = false;

    QWidget* m_header;
    ThemedIconLabel* m_icon;
    QLabel* m_title;
    QLabel* m_subtitle;
    ThemedIconLabel* m_end;
    QWidget* m_details;
    QLabel* m_providerCaption;
    QButtonGroup* m_providers;
    QPushButton* m_simpleLogin;
    QPushButton* m_addy;
    QLabel* m_keyLabel;
    PasswordField* m_key;
    QPushButton* m_remove;
    QPushButton* m_save;
};

// Registers the section under the settings' e-mail alias heading.
void registerAliasSettings(class SettingsRegistry& settings, ProviderContainer& container);

} // namespace kelvory
