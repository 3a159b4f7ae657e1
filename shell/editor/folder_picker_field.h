#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"
#include "shell/editor/editor_picker_box.h"
#include "tools/ssh_key_generator.h"

#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace kelvory {

// The item's folder: the selected folder's last name segment (or "No folder", in italics when
// none is selected); a click opens the folder tree, with "New folder" to make one on the spot.
class FolderPickerField : public QWidget {
    Q_OBJECT
public:
    using Create = std::function<QCoro::Task<VaultFolder>(QString name)>;
    FolderPickerField(QList<VaultFolder> folders, std::optional<QString> selected,
                      std::function<void(std::optional<QString>)> onChanged, Create onCreate,
                      QWidget* parent = nullptr);

    void setFolders(QList<VaultFolder> folders);
    void setSelected(std::optional<QString> id);
    EditorPickerBox* box() const { return m_box; }
    void openFolderPicker();
    void showCreateFolderDialog();

private:
    void refresh();

    QList<VaultFolder> m_folders;
    std::optional<QString> m_selected;
    std::function<void(std::optional<QString>)> m_onChanged;
    Create m_onCreate;
    EditorPickerBox* m_box;
};

} // namespace kelvory
