#include "core/work_folder.h"

#include "core/secure_file_deleter.h"
#include "platform/app_error.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <unistd.h>

namespace kelvory {

namespace {

std::mutex& heldMutex() {
    static std::mutex m;
    return m;
}

std::set<QString>& heldFolders() {
    static std::set<QString> held;
    return held;
}

QStringList filesIn(const QString& folder) {
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        out << folder + QLatin1Char('/') + name;
    }
    return out;
}

} // namespace

WorkFolder::WorkFolder() {
    QByteArray name = QFile::encodeName(app_paths::appTempDir()) + "/work-XXXXXX";
    // The folder is made and held in one step: a clean that lists the temporary folder meanwhile
    // finds it held as soon as it can see it.
    std::lock_guard lock(heldMutex());
    if (::mkdtemp(name.data()) == nullptr) {
        throw AppError(QStringLiteral("temp_file_failed"), QString::fromLocal8Bit(std::strerror(errno)));
    }
    m_path = QFile::decodeName(name);
    heldFolders().insert(m_path);
    m_held = true;
}

WorkFolder::~WorkFolder() {
    if (!m_held) {
        return;
    }
    for (const QString& file : filesIn(m_path)) {
        ::unlink(QFile::encodeName(file).constData());
    }
    ::rmdir(QFile::encodeName(m_path).constData());
    release();
}

void WorkFolder::release() {
    std::lock_guard lock(heldMutex());
    heldFolders().erase(m_path);
    m_held = false;
}

QCoro::Task<> WorkFolder::remove() {
    if (!m_held) {
        co_return;
    }
    for (const QString& file : filesIn(m_path)) {
        co_await SecureFileDeleter::deleteFile(file);
    }
    ::rmdir(QFile::encodeName(m_path).constData());
    release();
}

bool WorkFolder::isHeld(const QString& path) {
    std::lock_guard lock(heldMutex());
    for (const QString& folder : heldFolders()) {
        if (path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'))) {
            return true;
        }
    }
    return false;
}

} // namespace kelvory
