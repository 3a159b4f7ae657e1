#pragma once

#include "kit/empty_item.h"

#include "shell/vault/vault_context.h"

#include "session/vault/vault_state.h"

#include <optional>
#include <vector>

class QWidget;

namespace kelvory {

class Navigator;

// The types a chooser offers, in order: all five from the sidebar, all but SSH keys from the
// new-item shortcut.
std::vector<CipherType> sidebarChooserTypes();
std::vector<CipherType> shortcutChooserTypes();

// Where a new item from the sidebar starts: the first folder, in name order, of the active
// profile's folder set that still exists; none without a profile or such a folder.
std::optional<QString> sidebarStartingFolder(const VaultLoadedState* state);

// The editor's arguments for a new item.
ItemEditorRoute newItemEditorArguments(const VaultItem& item);

// "Select type": opens the dialog over the navigator; done gets the chosen type, or none when
// the dialog was closed any other way.
void chooseItemType(Navigator& navigator, const std::vector<CipherType>& types,
                    std::function<void(std::optional<CipherType>)> done);

// The sidebar's add button: returns at once; the editor opens once a type is chosen while the
// sidebar is still shown.
void showSidebarNewItemChooser(QWidget* context, std::shared_ptr<const VaultHomeContext> home,
                               LoadedStatePtr state);
// The new-item shortcut: returns at once; the editor opens once a type is chosen while the
// context is still shown.
void showNewItemTypeChooser(QWidget* context, std::shared_ptr<const RouteRegistry> routes);

} // namespace kelvory
