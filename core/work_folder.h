#pragma once

#include <QString>

#include <QCoroTask>

namespace kelvory {

// A folder of one job's own inside the app's private temporary folder, for files it makes and
// reads back (a backup's working copies, a downloaded backup): a name of its own (mkdtemp,
// 0700), so two jobs never meet in one file, and left alone by SecureFileDeleter::cleanTempDir
// while it is held, so a lock cannot take a file from under a job that still reads it. A folder
// left by a crash is held by nobody: the next clean removes it.
class WorkFolder {
public:
    // Throws AppError "unsafe_temp_dir" (the temporary folder is not ours) or "temp_file_failed".
    WorkFolder();
    // A folder not removed yet is emptied plainly and released.
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

    // Deletes the files inside through SecureFileDeleter, then the folder, and releases it.
    QCoro::Task<> remove();

    // Whether the path is a held folder or lies inside one.
    static bool isHeld(const QString& path);

private:
    void release();
    QString m_path;
    bool m_held = false;
};

} // namespace kelvory
