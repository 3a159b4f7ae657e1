#pragma once

#include "shell/editor/editor_vault.h"

#include "kit/pages.h"

#include "platform/provider_container.h"

#include <QWidget>

namespace kelvory {

class ItemEditorScreen;

// The editor's route: finds the item the arguments name (decrypting it first when the vault
// has not yet) and shows the editor for it; a spinner meanwhile, a notice when it is gone.
class ItemEditorPage : public QWidget {
    Q_OBJECT
public:
    ItemEditorPage(ProviderContainer& container, const ItemEditorRoute& arguments, QWidget* parent = nullptr);

    // The editor, once the item is there.
    ItemEditorScreen* editor() const { return m_editor; }

private:
    void setChild(QWidget* child);
    void showEditor(VaultItem item);
    void showMissing();

    ProviderContainer& m_container;
    std::shared_ptr<EditorVault> m_vault;
    QWidget* m_child = nullptr;
    ItemEditorScreen* m_editor = nullptr;
};

} // namespace kelvory
