/*
 * Loads the vault's profiles and the active one from the secure store, changes them and tells
 * listeners. Each change copies the current state, edits the copy, awaits the store and then hands
 * the copy to publish(), so a failed write leaves the shown state as it was. The active profile is
 * derived from that state, and comparing it before and after decides whether its own signal goes
 * out. The editor's save checks the name first, then adds or replaces a profile.
 */
#include "session/vault/vault_profiles_notifier.h"

#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/secure_random.h"
#include "platform/run_for.h"

namespace kelvory {

QString newProfileId() {
    // The id is not compared with those in use: uniqueness rests on the 64 random bits.
    return codec::hexEncode(crypto::secureRandomBytes(8));
}

VaultProfilesNotifier::VaultProfilesNotifier(std::shared_ptr<const UiPreferences> storage, QObject* parent)
    : QObject(parent), m_storage(std::move(storage)) {}

std::optional<VaultProfile> VaultProfilesNotifier::activeProfile() const {
    return m_value ? findActiveProfile(*m_value) : std::nullopt;
}

QCoro::Task<> VaultProfilesNotifier::build() {
    // A failure is shown while the notifier lives; once it is gone the build ends at its step.
    const Steps step(this);
    // This copy keeps the store alive through both reads, even if the notifier and its m_storage
    // go meanwhile.
    auto storage = m_storage;
    try {
        const auto json = co_await step(storage->readProfilesJson());
        // Nothing stored yet counts as an empty list, not as a failure.
        const auto profiles = json ? parseProfilesJson(*json) : QList<VaultProfile>{};
        const auto activeId = co_await step(storage->readActiveProfileId());
        VaultProfiles state{profiles, std::nullopt};
        // A stored id counts only if a profile has it: with profiles a and b, a stored c gives no
        // active profile. An interrupted delete can leave such an id, since deleteProfile() writes
        // the list first.
        if (activeId && std::any_of(profiles.begin(), profiles.end(),
                                    [&](const VaultProfile& p) { return p.id == *activeId; })) {
            state.activeProfileId = activeId;
        }
        // Cleared before publish(), whose signals may lead listeners to read error().
        m_error.reset();
        publish(std::move(state));
    } catch (const std::exception& e) {
        m_error = errorText(e);
        // Taken before the reset: activeProfile() reads m_value and would give nothing afterwards.
        const auto previous = activeProfile();
        m_value.reset();
        emit changed();
        if (previous) {
            emit activeProfileChanged(previous, std::nullopt);
        }
    }
}

void VaultProfilesNotifier::publish(VaultProfiles next) {
    const auto previous = activeProfile();
    m_value = std::move(next);
    const auto now = activeProfile();
    emit changed();
    // Compared by value: renaming the active profile sends both signals, renaming another one
    // sends changed() alone.
    if (previous != now) {
        emit activeProfileChanged(previous, now);
    }
}

QCoro::Task<> VaultProfilesNotifier::saveProfiles(QList<VaultProfile> profiles) {
    // The whole list is written each time; the active id is stored apart and not touched here.
    co_await m_storage->writeVaultProfilesJson(profilesToJson(profiles));
}

QCoro::Task<VaultProfile> VaultProfilesNotifier::addProfile(QString name, qint64 iconCodePoint,
                                                            qint64 colorValue, QSet<QString> folderIds,
                                                            bool includeNoFolder, bool includeOrgs) {
    VaultProfiles state = current();
    VaultProfile profile{newProfileId(),       name.trimmed(),  iconCodePoint, colorValue,
                         std::move(folderIds), includeNoFolder, includeOrgs};
    state.profiles << profile;
    // Not a step: the profile is saved, and its caller gets it whether or not the notifier is
    // still there to show it.
    const auto show = boundTo(this, [this, &state] { publish(std::move(state)); });
    co_await saveProfiles(state.profiles);
    show();
    // A copy of its own: the one appended to state may have been moved away by show().
    co_return profile;
}

// An id that no profile has alters nothing in the list, which is still written and published.
QCoro::Task<> VaultProfilesNotifier::replaceProfile(VaultProfile profile) {
    const Steps step(this);
    VaultProfiles state = current();
    for (auto& p : state.profiles) {
        if (p.id == profile.id) {
            p = profile;
        }
    }
    co_await step(saveProfiles(state.profiles));
    publish(std::move(state));
}

QCoro::Task<> VaultProfilesNotifier::deleteProfile(QString id) {
    const Steps step(this);
    VaultProfiles state = current();
    state.profiles.removeIf([&](const VaultProfile& p) { return p.id == id; });
    co_await step(saveProfiles(state.profiles));
    // Only the active profile's deletion needs the second write; deleting another one leaves the
    // stored active id alone.
    if (state.activeProfileId == id) {
        co_await step(m_storage->writeActiveProfileId(std::nullopt));
        state.activeProfileId.reset();
    }
    publish(std::move(state));
}

QCoro::Task<> VaultProfilesNotifier::selectProfile(std::optional<QString> id) {
    const Steps step(this);
    VaultProfiles state = current();
    // Selecting what is already active, or nothing when nothing is active, writes nothing and
    // sends no signal.
    if (state.activeProfileId == id) {
        co_return;
    }
    co_await step(m_storage->writeActiveProfileId(id));
    state.activeProfileId = id;
    publish(std::move(state));
}

const Provider<VaultProfilesNotifier> VaultProfilesProvider{
    "vaultProfiles", [](ProviderContainer& c) {
        auto n = std::make_shared<VaultProfilesNotifier>(c.read(SecureStorageProvider));
        // The notifier is handed out without waiting for the load, so its first readers may find
        // no value yet and learn of it from changed().
        runFor(n.get(), n->build(), QStringLiteral("Vault"));
        return n;
    }};

namespace {
// Without parameters to destroy: g++ 12 destroys a coroutine's parameter copies twice when
// its body throws before the first suspension.
QCoro::Task<> nameRequired() {
    throw AppError(QStringLiteral("profile_name_required"));
    co_return;
}

QCoro::Task<> saveNamedProfile(VaultProfilesNotifier& notifier, ProfileEditorValues values, QString name) {
    if (!values.edited) {
        co_await notifier.addProfile(name, values.iconCodePoint, values.colorValue, values.folderIds,
                                     values.includeNoFolder, values.includeOrgs);
    } else {
        // Named first: g++ 12 destroys a braced temporary inside a co_await expression twice.
        VaultProfile replaced{values.edited->id,    name,
                              values.iconCodePoint, values.colorValue,
                              values.folderIds,     values.includeNoFolder,
                              values.includeOrgs};
        // The edited profile's id is kept, so replaceProfile() finds it and an active profile
        // stays active.
        co_await notifier.replaceProfile(std::move(replaced));
    }
}
} // namespace

QCoro::Task<> saveProfileFromEditor(VaultProfilesNotifier& notifier, ProfileEditorValues values) {
    // Trimmed before the check: a name of three spaces is refused, and " Work " is saved as
    // "Work".
    QString name = values.nameField.trimmed();
    if (name.isEmpty()) {
        return nameRequired();
    }
    return saveNamedProfile(notifier, std::move(values), std::move(name));
}

} // namespace kelvory
