#pragma once

#include <QString>

namespace kelvory::test {

// A real full disk for a test: a small tmpfs mounted over a folder inside a mount namespace of
// the test's own, filled with fallocate, so writes fail with ENOSPC and SQLITE_FULL as on a
// laptop whose disk has filled up. The mount vanishes with the namespace.
//
// The namespace holds a whole process (its worker threads included), so the test that needs the
// disk runs again as a child of this binary under unshare(1): `unshare -m` as root, `unshare -Urm`
// otherwise. The child knows itself by inOwnMountNamespace() and skips itself when it is false.

// Runs the test `gtestFilter` of this binary in a namespace of its own; true when it ran and
// passed. Its output goes to the test's log when it did not.
bool passesInOwnMountNamespace(const QString& gtestFilter);

// Whether this process is such a child, where a SmallDisk may be mounted.
bool inOwnMountNamespace();

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` on `folder` (made when missing); a failure fails the test.
    SmallDisk(QString folder, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    // Takes the free blocks into one file, all but about `leave` bytes: a write that needs more
    // than is left fails.
    void fill(qint64 leave = 0);
    // Frees what fill() took: space is back.
    void makeRoom();
    qint64 freeBytes() const;

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace kelvory::test
