#pragma once

#include "core/vault_item.h"
#include "session/standalone/standalone_vault_controller.h"

#include "tests/support/await.h"

#include <QList>

#include <gtest/gtest.h>

namespace kelvory::test {

// Every item the open standalone vault holds, all its pages loaded, as an import run left
// them; a vault that is not open fails the test.
inline QList<VaultItem> storedStandaloneItems(StandaloneVaultController& vault) {
    await(vault.loadAllItems());
    QList<VaultItem> out;
    const StandaloneVaultState state = vault.state(); // a copy: keep it while reading
    const auto* loaded = std::get_if<StandaloneVaultLoaded>(&state);
    if (loaded == nullptr) {
        ADD_FAILURE() << "the standalone vault is not open";
        return out;
    }
    for (const auto& item : loaded->items) {
        out << *item;
    }
    return out;
}

} // namespace kelvory::test
