#pragma once

#include <QString>

namespace kelvory {

// Where the app keeps its files. All folders are created on first use, mode 0700.
namespace app_paths {

// The application-support folder: "kelvory" under the user's data folder ($XDG_DATA_HOME,
// else ~/.local/share). It holds the secure store file and "standalone_vault.db".
QString appDataDir();
// The same path without creating or checking it.
QString appDataDirPath();
// "databases" under appDataDir(): the server-mode cache database lives there.
QString databasesDir();

// The app's own temporary folder: "kelvory-<uid>" in the system temporary folder, mode 0700,
// owned by this user and never a symbolic link (anything else there is refused with
// AppError "unsafe_temp_dir"). Every temporary file that may hold decrypted data goes here,
// so cleaning it touches nothing of other programs.
QString appTempDir();
// The folder's path without creating or checking it.
QString appTempDirPath();
// Creates "name" inside appTempDir() with an exclusive open (O_CREAT | O_EXCL, mode 0600,
// no symbolic links followed) and returns its full path; an existing file of that name is
// an error ("temp_file_exists"). The name must be a plain file name.
QString createAppTempFile(const QString& name);

// Tests point both roots at private folders; an empty text restores the defaults.
void setRootsForTesting(const QString& dataRoot, const QString& tempRoot);

} // namespace app_paths

} // namespace kelvory
