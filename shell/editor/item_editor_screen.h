// - `ItemEditorScreen` (app bar with Save or the progress ring, the form, the sections by type; the
//   save's failure as the 10 s error snack bar with every input kept; the back arrow asks before
//   dropping unsaved changes; the password generator, the URL template and the URL formats help
//   only through `ToolDialogs`, each control hidden when its member is unset; "Generate SSH key":
//   the key-type chooser `chooseSshKeyType`, then `generateSshKey` with the trimmed name as comment
//   while the busy flag holds the save back), `EditorTextField`, `RepromptSwitch`,
//   `FolderPickerField` (the tree dialog, "New folder" in the vault it was opened for, its failure
//   shown in the dialog), `EditorDateField`, `CustomFieldsEditor`, `TagsEditor`.
// - `ItemEditorPage`, the route (`ItemEditorRoute`): `id` to edit, `type` and `folderId` for a new
//   item, `standalone` for the standalone vault.
#pragma once

#include "l10n/app_localizations.h"
#include "shell/editor/editor_vault.h"
#include "shell/editor/item_editor_form.h"

#include "platform/provider_container.h"

#include <QWidget>

#include <QCoroTask>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kelvory {

class EditorTextField;
class FolderPickerField;
class EditorDateField;
class PasswordField;
class TagsEditor;

// The full-screen form that creates an item of any type or edits one. It keeps a working copy
// of every field; the item is built from it only when "Save" is pressed, and goes to the vault
// it was opened for. The back arrow asks before it drops unsaved changes.
class ItemEditorScreen : public QWidget {
    Q_OBJECT
public:
    ItemEditorScreen(ProviderContainer& container, VaultItem item, std::shared_ptr<EditorVault> vault,
                     QWidget* parent = nullptr);

    const VaultItem& item() const { return m_item; }
    const ItemEditorForm& form() const { return m_form; }
    // A save or an SSH key generation is running: no save can start meanwhile.
    bool isBusy() const { return m_saving || m_generatingKey; }
    bool hasUnsavedChanges() const;

    // The Save button: validates, then stores the item; the editor closes once it is stored
    // and stays open with every input as it was when storing fails.
    void saveEditedItem();
    // The back arrow.
    void requestClose();
    // The SSH section's "Generate SSH key": the key-type chooser, then a key whose comment is
    // the item's name, trimmed, in place of the three SSH fields.
    void generateSshKeyForItem();

private:
    QWidget* buildAppBar();
    QWidget* buildLoginSection();
    QWidget* buildCardSection();
    QWidget* buildIdentitySection();
    QWidget* buildSshSection();
    EditorTextField* field(QWidget* parent, const char* name, QString (AppLocalizations::*label)() const,
                           QString ItemEditorForm::*value, int maxLines = 1);
    void rebuildUriRows();
    enum class Busy { saving, generatingKey };
    void setBusy(Busy what, bool busy);
    void setPrivateKeyHidden(bool hidden);
    void closePage();
    void storeItem(VaultItem item);

    ProviderContainer& m_container;
    const VaultItem m_item;
    std::shared_ptr<EditorVault> m_vault;
    ItemEditorForm m_form;
    bool m_saving = false;
    bool m_generatingKey = false;
    bool m_privateKeyHidden = true;

    QLabel* m_title = nullptr;
    QPushButton* m_save = nullptr;
    QStackedWidget* m_saveSlot = nullptr;
    EditorTextField* m_name = nullptr;
    FolderPickerField* m_folder = nullptr;
    PasswordField* m_password = nullptr;
    EditorDateField* m_expiry = nullptr;
    QVBoxLayout* m_uriRows = nullptr;
    EditorTextField* m_publicKey = nullptr;
    EditorTextField* m_privateKey = nullptr;
    EditorTextField* m_fingerprint = nullptr;
    QLabel* m_privateKeyMask = nullptr;
    QToolButton* m_privateKeyEye = nullptr;
};

} // namespace kelvory
