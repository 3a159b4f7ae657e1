#pragma once

#include <QByteArray>
#include <QString>

namespace kelvory {

// Writes a file that only its owner may read (0600), atomically: the bytes go to a new
// temporary file in the same folder, which is synced and then renamed over the path, so a
// reader sees the old file or the whole new one, never a part. The temporary file is
// removed on failure. Throws AppError("file_write_failed") with the path and the system's
// reason.
void writePrivateFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace kelvory
