// `itemSignature` (the duplicate key); `CsvImportController`, the state behind the CSV import
// screen (`CsvImportState`: parsing, importing, file name, result, parse failure kind, progress,
// the last run's outcome): parses a picked file on a worker, then imports item by item into the
// current vault, skipping signatures already present (or imported earlier in the run), publishing
// progress once per batch of 50 and yielding to the event loop between batches; a run goes on to
// its end when its screen is gone.
#pragma once

#include "core/vault_item.h"

#include <QList>
#include <QSet>
#include <QString>

namespace kelvory {

// What makes an item a duplicate for the import, compared exactly (case-sensitive, nothing
// trimmed): "l|name|user|first URI", "n|name|", "c|name|number", "i|name|e-mail",
// "s|name|fingerprint". Missing values count as empty.
QString itemSignature(const VaultItem& item);

// The signatures of the items a vault holds, to which an import adds those it stores.
QSet<QString> itemSignatures(const QList<VaultItem>& items);

} // namespace kelvory
