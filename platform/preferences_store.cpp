/*
 * Keeps text settings in a map in memory and mirrors it to one JSON file. Opening parses the file
 * on a worker and hands the map to the new store, which answers reads from it. A change builds an
 * altered copy, writes that copy out whole on a worker and puts it in force once the write has
 * succeeded.
 */
#include "platform/preferences_store.h"

#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/bounded_json.h"
#include "platform/private_file.h"
#include "platform/worker_job.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

namespace kelvory {

namespace {
QMap<QString, QString> readValues(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("preferences_read_failed"), file.errorString());
    }
    const QByteArray bytes = file.readAll();
    QMap<QString, QString> values;
    const nlohmann::json doc =
        parseBoundedJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    // Valid JSON of another shape, such as [], fails the open too; taken as empty, it would be
    // overwritten by the next change.
    if (!doc.is_object()) {
        throw AppError(QStringLiteral("preferences_read_failed"), QStringLiteral("not an object"));
    }
    for (const auto& [key, value] : doc.items()) {
        // Values that are not strings are skipped, and since a save writes only the map, they then
        // leave the file: {"a":"x","b":3} loads as a alone, and the next save drops b.
        if (value.is_string()) {
            values.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
        }
    }
    return values;
}

void writeValues(const QString& path, const QMap<QString, QString>& values) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        doc[it.key().toStdString()] = it.value().toStdString();
    }
    const std::string text = doc.dump();
    writePrivateFileAtomically(path, QByteArray(text.data(), qsizetype(text.size())));
}
// Not coroutines: g++ 12 mishandles lambda captures made inside one.
QCoro::Task<QMap<QString, QString>> readValuesOnWorker(const QString& path) {
    // The lambda holds its own copy of the path, as the reference may be gone when the worker
    // runs.
    return runOnWorker([path] { return readValues(path); });
}

QCoro::Task<> writeValuesOnWorker(const QString& path, const QMap<QString, QString>& values) {
    return runOnWorker([path, values] { writeValues(path, values); });
}
} // namespace

QCoro::Task<std::shared_ptr<FilePreferencesStore>> FilePreferencesStore::open(QString path) {
    QMap<QString, QString> values = co_await readValuesOnWorker(path);
    // The constructor is private, so make_shared cannot reach it.
    co_return std::shared_ptr<FilePreferencesStore>(
        new FilePreferencesStore(std::move(path), std::move(values)));
}

std::optional<QString> FilePreferencesStore::readString(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) {
        return std::nullopt;
    }
    return it.value();
}

QCoro::Task<> FilePreferencesStore::writeString(QString key, QString value) {
    if (const auto it = m_values.constFind(key); it != m_values.cend() && it.value() == value) {
        co_return; // the file already holds it
    }
    QMap<QString, QString> next = m_values;
    next.insert(key, value);
    co_await save(std::move(next));
}

QCoro::Task<> FilePreferencesStore::remove(QString key) {
    if (!m_values.contains(key)) {
        co_return;
    }
    QMap<QString, QString> next = m_values;
    next.remove(key);
    co_await save(std::move(next));
}

// Touches m_values after the write, so the store has to outlive this task.
QCoro::Task<> FilePreferencesStore::save(QMap<QString, QString> values) {
    const QString path = m_path;
    co_await writeValuesOnWorker(path, values);
    // Kept in memory only once the file holds it, so memory never claims what disk lost.
    m_values = std::move(values);
}

const Provider<PreferencesStoreOpener> preferencesStoreOpenerProvider{
    "preferencesStoreOpenerProvider", [](ProviderContainer&) {
        auto opener = std::make_shared<PreferencesStoreOpener>();
        // Awaits instead of returning the inner task, because the result must become a pointer to
        // the base class. Each call reads the file anew into a separate store.
        opener->open = []() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
            co_return co_await FilePreferencesStore::open(app_paths::appDataDir() +
                                                          QStringLiteral("/preferences.json"));
        };
        return opener;
    }};

} // namespace kelvory
