#pragma once

#include "platform/provider_container.h"

#include <QCoroTask>

namespace kelvory {

// Returns the app to its first start, as the reset's confirmation promises: the server vault
// is signed out and locked, the standalone vault locked, every key in memory wiped, both local
// databases ("vault_cache.db" and "standalone_vault.db", with their journal files) closed and
// overwritten before they are deleted, the secure store emptied and the database key replaced
// by a new one, as a first start makes it. The settings, the session
// and the routing's own flags are then read again from the empty store, so the home routing
// shows the introduction. Never throws: a step that fails is logged and the others still run.
QCoro::Task<> resetAppData(ProviderContainer& container);

} // namespace kelvory
