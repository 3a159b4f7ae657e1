// The import's duplicate key (`itemSignature`, `itemSignatures`) and the "already there" rule
// (`HeldItems`) live in the core, where the move of the standalone vault to a server judges its
// items by the same rule; the importers include them from here.
#pragma once

#include "core/held_items.h"
