#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace kelvory {

// The one way the program writes a file it makes or replaces (the secure store, the preferences,
// the site-icon cache, exports, backups): every byte written and synced, each step checked, the
// old file left whole on any failure, and the failure thrown to the caller.
//
// Writes a file that only its owner may read (0600 from its creation on, whatever the umask),
// atomically: the bytes go to a new file without a name in the same folder (O_TMPFILE), which
// is synced and then named, so a reader sees the old file or the whole new one, never a part.
// An existing file is replaced through a working name "<name>.kelvory-XXXXXXXXXXXX.part" renamed
// over it; a file system without unnamed files gets that named working file from the start.
// The working file is removed on failure, and one that a killed process left behind (nobody
// holds its lock any more) is removed by the next write to the same folder or, through the
// journal, by the next start. Throws AppError with the path and the system's reason: "disk_full"
// (no room, no quota), "read_only_place" (a read-only disk or a folder not ours to write) or
// "file_write_failed".
void writePrivateFileAtomically(const QString& path, const QByteArray& bytes);

// The folder where each write notes the folder it writes to while it runs (a file per write,
// locked by its writer), so the next start finds the working files of a killed run wherever it
// wrote. Empty (the default): nothing is noted. Set once by the app before anything is written.
void setPrivateWriteJournal(const QString& folder);

// The next start's clean-up: the working files that killed writes left in the folders the
// journal names are removed, and so are their notes; notes of writes still running stay.
void cleanInterruptedPrivateWrites();

// Tests stop a write at a named step to kill the process there: "noted" (the journal's note
// made), "created" (the named working file made, without unnamed files), "written" (the bytes
// synced), "linked" (the working name given to the unnamed file), "renamed" (the working file
// is the target).
void setPrivateFileStepHookForTesting(std::function<void(const char* step)> hook);
// Tests make the next write of a file's bytes fail with the errno given, as a disk reports a
// failure only when the data reaches it.
void failNextPrivateFileWriteForTesting(int error);
// Tests take the way of file systems without unnamed files.
void setPrivateFileUnnamedFilesForTesting(bool available);

} // namespace kelvory
