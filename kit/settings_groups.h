#pragma once

#include <QString>

// The sections of the settings screen whose content belongs to a feature module. The module
// registers its entry under one of these groups (SettingsRegistry); the settings screen shows a
// section only when something is registered for it, so a feature that has not landed leaves no
// empty heading behind.
namespace kelvory::settingsGroup {
inline const QString remoteApps = QStringLiteral("remoteApps"); // after "Remote control apps"
inline const QString emailAlias = QStringLiteral("emailAlias"); // after "Email Alias"
inline const QString passkeys = QStringLiteral("passkeys");     // server mode only
inline const QString backupHub = QStringLiteral("backupHub");   // no heading of its own
} // namespace kelvory::settingsGroup
