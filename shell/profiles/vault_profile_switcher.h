#pragma once

#include "platform/provider_container.h"

#include <QPushButton>

#include <memory>

class QMenu;

namespace kelvory {

class VaultProfilesNotifier;

// The pill of the vault home that shows the active profile ("All profiles" when none) and opens
// the menu: all items, one entry per profile, and the manager.
class VaultProfileSwitcher : public QPushButton {
    Q_OBJECT
public:
    explicit VaultProfileSwitcher(ProviderContainer& container, QWidget* parent = nullptr);

    inline static const QString kAll = QStringLiteral("__all__");
    inline static const QString kManage = QStringLiteral("__manage__");

    // The menu as it is opened now (each action's data is its value); the caller owns it.
    QMenu* buildMenu();
    // What choosing a value does: "__all__" shows every item, "__manage__" opens the manager
    // (and changes nothing else), an id activates that profile.
    void selectProfileFromMenu(const QString& value);
    QString shownName() const { return m_name; }

private:
    void render();
    void openMenu();

    std::shared_ptr<VaultProfilesNotifier> m_profiles;
    QString m_name;
};

} // namespace kelvory
