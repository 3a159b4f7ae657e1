#pragma once

#include "core/secure_storage.h"
#include "platform/provider_container.h"
#include "session/vault/vault_profile.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

// 8 secure-random bytes as 16 lower-case hexadecimal digits.
QString newProfileId();

// Keeps the vault profiles and the active one, stored in the secure store. Every change is
// written to the store first and published after the writes.
class VaultProfilesNotifier : public QObject {
    Q_OBJECT
public:
    explicit VaultProfilesNotifier(std::shared_ptr<const UiPreferences> storage, QObject* parent = nullptr);

    // Reads the stored profiles. Unreadable stored JSON leaves the notifier without a value
    // (the vault is then unfiltered) and the error kept in error().
    QCoro::Task<> build();

    // Absent while loading and after a failed build.
    const std::optional<VaultProfiles>& value() const { return m_value; }
    const std::optional<QString>& error() const { return m_error; }
    // The active profile, or absent (also while there is no value).
    std::optional<VaultProfile> activeProfile() const;

    QCoro::Task<VaultProfile> addProfile(QString name, qint64 iconCodePoint, qint64 colorValue,
                                         QSet<QString> folderIds, bool includeNoFolder, bool includeOrgs);
    QCoro::Task<> replaceProfile(VaultProfile profile);
    QCoro::Task<> deleteProfile(QString id);
    QCoro::Task<> selectProfile(std::optional<QString> id);

signals:
    void changed();
    // The derived active profile changed (a different profile, or the same one edited).
    void activeProfileChanged(const std::optional<kelvory::VaultProfile>& previous,
                              const std::optional<kelvory::VaultProfile>& next);

private:
    VaultProfiles current() const { return m_value.value_or(VaultProfiles{}); }
    QCoro::Task<> saveProfiles(QList<VaultProfile> profiles);
    void publish(VaultProfiles next);

    std::shared_ptr<const UiPreferences> m_storage;
    std::optional<VaultProfiles> m_value;
    std::optional<QString> m_error;
};

extern const Provider<VaultProfilesNotifier> VaultProfilesProvider;

struct ProfileEditorValues {
    std::optional<VaultProfile> edited; // absent for a new profile
    QString nameField;
    qint64 iconCodePoint = 0;
    qint64 colorValue = 0;
    QSet<QString> folderIds;
    bool includeNoFolder = false;
    bool includeOrgs = true;
};

// The editor's save: a blank name fails with "profile_name_required" and stores nothing. The
// screen runs it with runFor (closing on success, showing the failure's text otherwise).
QCoro::Task<> saveProfileFromEditor(VaultProfilesNotifier& notifier, ProfileEditorValues values);

} // namespace kelvory
