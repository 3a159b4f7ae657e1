#pragma once

#include "session/sync/sync_response.h"

#include <simdjson.h>

// The records of the sync reply, each read from its object in the reply's text: the profile
// with its organisations, the folders, the collections, and the ciphers with every part of an
// item. Each field is read under both spellings, in the record's own order of preference (see
// sync_json_values.h); a value of the wrong kind throws AppError("sync_type_error").

namespace kelvory::sync_json {

SyncProfile readProfile(simdjson::ondemand::object& o);
SyncFolder readFolder(simdjson::ondemand::object& o);
SyncCollection readCollection(simdjson::ondemand::object& o);
SyncCipher readCipher(simdjson::ondemand::object& o);

} // namespace kelvory::sync_json
