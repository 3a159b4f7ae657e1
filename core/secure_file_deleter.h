#pragma once

#include <QString>

#include <QCoroTask>

namespace kelvory {

// Removes files that may hold decrypted data. The overwrite happens in place: the file is
// opened without truncation (so the same disk blocks are written), in fixed-size chunks of
// random bytes and, in the last pass, zeros; every pass is synced to the disk before the next.
// Then the file is truncated and unlinked. The file work runs on a background worker.
class SecureFileDeleter {
public:
    // true when the file was overwritten and deleted; false when it did not exist or a step
    // failed (it is then still deleted plainly when possible).
    static QCoro::Task<bool> deleteFile(QString file, int passes = 1);
    // Deletes (one pass each) every file in the app's private temporary folder and its
    // sub-folders, then the emptied sub-folders; returns how many files were removed. Symbolic
    // links are removed, never followed. Other programs' files are never in that folder, so
    // nothing of theirs is touched.
    static QCoro::Task<int> cleanTempDir();
    // The same clean on the calling thread, for when no event loop is left to finish the
    // asynchronous one: at the app's quit.
    static int cleanTempDirNow();
};

} // namespace kelvory
