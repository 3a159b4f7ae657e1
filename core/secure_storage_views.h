#pragma once

// The secure store seen by one kind of consumer. SecureStorage implements all three; a unit
// takes the narrowest one it needs, so what it can read and overwrite is plain from its
// constructor. Every read goes to the store; the notes on each accessor say how a stored text
// reads. A unit that needs one view includes its header alone.

#include "core/server_settings.h"
#include "core/session_secrets.h"
#include "core/ui_preferences.h"
