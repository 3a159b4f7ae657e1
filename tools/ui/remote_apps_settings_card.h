#pragma once

#include "platform/provider_container.h"
#include "tools/remote_apps.h"

#include <QColor>
#include <QFrame>
#include <QLabel>

#include <memory>

class QVBoxLayout;

namespace kelvory {
class SettingsRegistry;
}

namespace kelvory {

// A small rounded box with a light tint of its colour, a thin border of it, and its text in it.
class LauncherStatusChip : public QLabel {
    Q_OBJECT
public:
    LauncherStatusChip(const QString& text, QColor color, QWidget* parent = nullptr);
    QColor color() const { return m_color; }

private:
    QColor m_color;
};

// The settings card of the remote-control applications: one row per application with whether
// it was found, its path, and a menu to set or clear a custom path; "Refresh detection" below.
class RemoteAppsSettingsCard : public QFrame {
    Q_OBJECT
public:
    explicit RemoteAppsSettingsCard(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void render();
    QWidget* makeRow(const RemoteAppStatus& status);
    void pickCustomAppPath(const QString& appId);

    ProviderContainer& m_container;
    std::shared_ptr<RemoteAppsNotifier> m_notifier;
    QVBoxLayout* m_rows;
};

// Puts the card into the settings' remote apps section.
void registerRemoteAppsSettings(SettingsRegistry& settings, ProviderContainer& container);

} // namespace kelvory
