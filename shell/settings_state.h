#pragma once

#include "core/secure_storage.h"

#include <QObject>

#include <QCoroTask>

#include <memory>

namespace kelvory {

// A preference held in memory: loading until the first read of its key has finished, then a
// value. The store is read once, never watched; a failed read gives the default (the secure
// store reports it as absent), and set() writes the store before it changes the state, so a
// state never shows a value that was not at least attempted to be stored.
class SettingNotifier : public QObject {
    Q_OBJECT
public:
    bool isLoading() const { return m_loading; }
    // Completes once the first read has ended.
    QCoro::Task<> ready();

signals:
    void changed();

protected:
    explicit SettingNotifier(std::shared_ptr<const UiPreferences> storage) : m_storage(std::move(storage)) {}
    void finishLoading();

    std::shared_ptr<const UiPreferences> m_storage;

private:
    bool m_loading = true;
};

} // namespace kelvory
