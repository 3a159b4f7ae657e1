#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "platform/provider_container.h"
#include "session/vault/vault_profile.h"
#include "shell/profiles/profile_color_dot.h"
#include "shell/profiles/profile_icon_tile.h"

#include <QAbstractButton>
#include <QRgb>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kelvory {

class ProgressRing;
class VaultNotifier;
class VaultProfilesNotifier;

// Creates or edits one profile: name, icon, colour, the two options and the folders. Nothing is
// stored before "Save"; a stored icon or colour that is not offered stays unless another is
// chosen, and folder ids of deleted folders stay in the set.
class VaultProfileEditor : public QWidget {
    Q_OBJECT
public:
    VaultProfileEditor(ProviderContainer& container, std::optional<VaultProfile> profile,
                       QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QPushButton* saveButton() const { return m_save; }
    QList<ProfileIconTile*> iconTiles() const { return m_icons; }
    QList<ProfileColorDot*> colorDots() const { return m_colors; }
    QCheckBox* includeNoFolder() const { return m_noFolder; }
    QCheckBox* includeOrgs() const { return m_orgs; }
    QList<QCheckBox*> folderBoxes() const { return m_folderBoxes; }
    qint64 iconCodePoint() const { return m_iconCodePoint; }
    qint64 colorValue() const { return m_colorValue; }
    const QSet<QString>& folderIds() const { return m_folderIds; }

    void saveProfileFromEditor();

private:
    void renderChoices();
    void setSaving(bool saving);

    std::shared_ptr<VaultProfilesNotifier> m_profiles;
    std::optional<VaultProfile> m_edited;
    qint64 m_iconCodePoint;
    qint64 m_colorValue;
    QSet<QString> m_folderIds;
    bool m_saving = false;
    QLabel* m_title;
    QLineEdit* m_name;
    QPushButton* m_save;
    ProgressRing* m_saveRing;
    QList<ProfileIconTile*> m_icons;
    QList<ProfileColorDot*> m_colors;
    QCheckBox* m_noFolder;
    QCheckBox* m_orgs;
    QList<QCheckBox*> m_folderBoxes;
};

} // namespace kelvory
