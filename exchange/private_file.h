#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace kelvory {

// Writes a file that only its owner may read (0600), atomically: the bytes go to a new file
// without a name in the same folder (O_TMPFILE), which is synced and then named, so a reader
// sees the old file or the whole new one, never a part, and a process killed while it writes
// leaves nothing readable: an existing file is replaced through a working name
// "<path>.XXXXXX" that is unreadable (mode 0) until the rename. A file system without unnamed
// files gets the named working file from the start, mode 0 as well. The working file is
// removed on failure. Throws AppError("file_write_failed") with the path and the system's
// reason.
void writePrivateFileAtomically(const QString& path, const QByteArray& bytes);

// Tests stop a write at a named step ("written": the bytes synced, "linked": the working name
// made) to kill the process there.
void setPrivateFileStepHookForTesting(std::function<void(const char* step)> hook);

} // namespace kelvory
