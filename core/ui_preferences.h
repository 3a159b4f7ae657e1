#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// One view of the secure store (see secure_storage_views.h): SecureStorage implements it.

// The user's choices about the app itself: theme, language, tray, density, the introduction,
// auto-lock, the vault mode, vault profiles, the e-mail alias provider and remote-app paths.
// Flags compare exactly ("true"/"false"), with no trimming or case folding.
class UiPreferences {
public:
    virtual ~UiPreferences() = default;

    virtual QCoro::Task<bool> readOnboardingDone() const = 0; // true only for "true"
    virtual QCoro::Task<> setOnboardingDone() const = 0;
    virtual QCoro::Task<bool> readTrayEnabled() const = 0; // false only for "false"
    virtual QCoro::Task<> writeTrayEnabled(bool enabled) const = 0;
    virtual QCoro::Task<bool> readCompactView() const = 0; // true only for "true"
    virtual QCoro::Task<> writeCompactView(bool compact) const = 0;
    virtual QCoro::Task<std::optional<QString>> readThemeMode() const = 0;
    virtual QCoro::Task<> writeThemeMode(QString mode) const = 0;
    virtual QCoro::Task<std::optional<QString>> readPreferredLocale() const = 0;
    virtual QCoro::Task<>
    writePreferredLocale(std::optional<QString> locale) const = 0; // nothing deletes the key

    // Absent: 5. Not a whole number, or below 1: nothing (never). Writing nothing stores "0".
    virtual QCoro::Task<std::optional<int>> readAutoLockMinutes() const = 0;
    virtual QCoro::Task<> writeAutoLockMinutes(std::optional<int> minutes) const = 0;

    virtual QCoro::Task<std::optional<QString>> readVaultMode() const = 0;
    virtual QCoro::Task<> writeVaultMode(QString mode) const = 0;
    virtual QCoro::Task<std::optional<QString>> readProfilesJson() const = 0;
    virtual QCoro::Task<> writeVaultProfilesJson(QString json) const = 0;
    virtual QCoro::Task<std::optional<QString>> readActiveProfileId() const = 0;
    virtual QCoro::Task<>
    writeActiveProfileId(std::optional<QString> id) const = 0; // nothing deletes the key

    virtual QCoro::Task<std::optional<QString>> readEmailAliasProvider() const = 0;
    virtual QCoro::Task<> writeEmailAliasProvider(QString provider) const = 0;

    virtual QCoro::Task<std::optional<QString>> readAppPath(QString id) const = 0;
    virtual QCoro::Task<> writeAppPath(QString id, QString path) const = 0;
    virtual QCoro::Task<> deleteAppPath(QString id) const = 0;
};

} // namespace kelvory
