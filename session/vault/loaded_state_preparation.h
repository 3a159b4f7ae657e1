#pragma once

#include "session/vault/entry_assembly.h"
#include "session/vault/vault_state.h"
#include "session/vault/vault_state_changes.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <vector>

namespace kelvory {

// The worker side of a load: the state a sync brought made ready before it is published, so
// the screens get its lists ready and a large vault costs the UI thread no pass over it.
// A loaded vault's search keys are folded on the worker too, before its lists: the keys folded
// where the summaries were made (made, one per entry in their order) serve, else those of the
// items decrypted with the list, else each entry is folded here. A reload takes over what the
// state shown before it (shown) decrypted. A reload's announcement is worked out last, against
// the state shown when the load began (it reads only what a published state never changes):
// comparing a large vault's entries with the shown ones took the UI thread 60 ms and more at
// 50,000 entries.
QFuture<void> prepareLoadedState(std::shared_ptr<VaultLoadedState> state, LoadedStatePtr shown,
                                 std::shared_ptr<std::vector<SearchKeyMap::Prepared>> made,
                                 std::shared_ptr<const DecryptedMaps> decrypted,
                                 std::shared_ptr<std::optional<VaultStateChanges>> announced);

} // namespace kelvory
