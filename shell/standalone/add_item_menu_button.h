#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QToolButton>

#include <memory>

namespace kelvory {

class StandaloneVaultController;

// The add button of the standalone vault: a chooser of the four types a new item can have, then
// the item editor with a new item of that type. Disabled while the vault is not open.
class AddItemMenuButton : public QToolButton {
    Q_OBJECT
public:
    AddItemMenuButton(ProviderContainer& container, QWidget* parent = nullptr);
    // Opens the editor for a new item of the type (what the chooser's options do).
    void openEditorFor(CipherType type);

private:
    void render();
    void choose();

    std::shared_ptr<StandaloneVaultController> m_controller;
};

} // namespace kelvory
