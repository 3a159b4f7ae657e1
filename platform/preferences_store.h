#pragma once

#include "platform/provider_container.h"

#include <QMap>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

// The app's small store of plain settings that are no secret (a chosen file's path). Read
// once when opened; reads then come from memory, and every change is written through.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual std::optional<QString> readString(const QString& key) const = 0;
    // Throw AppError ("disk_full", "read_only_place", "file_write_failed") when the change could
    // not be kept; the file and the values in force stay as they were.
    virtual QCoro::Task<> writeString(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// A JSON object of texts in one file (mode 0600), replaced whole on each change through a
// synced temporary file. A missing file is an empty store; an unreadable one fails the open.
class FilePreferencesStore final : public PreferencesStore {
public:
    static QCoro::Task<std::shared_ptr<FilePreferencesStore>> open(QString path);

    std::optional<QString> readString(const QString& key) const override;
    QCoro::Task<> writeString(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    FilePreferencesStore(QString path, QMap<QString, QString> values)
        : m_path(std::move(path)), m_values(std::move(values)) {}
    QCoro::Task<> save(QMap<QString, QString> values);

    QString m_path;
    QMap<QString, QString> m_values;
};

// How the app opens its store: "preferences.json" in the app-data folder. Tests override it.
struct PreferencesStoreOpener {
    std::function<QCoro::Task<std::shared_ptr<PreferencesStore>>()> open;
};
extern const Provider<PreferencesStoreOpener> preferencesStoreOpenerProvider;

} // namespace kelvory
