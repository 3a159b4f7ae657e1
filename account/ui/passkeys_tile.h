#pragma once

#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

class QLabel;

namespace kelvory {

class SettingsRegistry;
class ThemedIconLabel;

// The passkeys heading and its one disabled tile: passkeys cannot be used on this platform,
// and the fingerprint is highlighted when the account has any. Built only once the server is
// known to offer the list; the server is asked when the settings first show this in server mode.
class PasskeysTile : public QWidget {
    Q_OBJECT
public:
    explicit PasskeysTile(ProviderContainer& container, QWidget* parent = nullptr);
    bool isOffered() const;
    // Whether the fingerprint is drawn in the primary colour.
    bool isHighlighted() const { return m_highlighted; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showAvailability();
    void showList();
    void paintIcon();

    ProviderContainer& m_container;
    bool m_asked = false;
    bool m_listWatched = false;
    bool m_highlighted = false;
    QWidget* m_content;
    ThemedIconLabel* m_icon;
    QLabel* m_title;
    QLabel* m_subtitle;
};

void registerPasskeysSettings(SettingsRegistry& settings, ProviderContainer& container);

} // namespace kelvory
