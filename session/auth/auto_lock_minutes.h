#pragma once

#include "platform/provider_container.h"

#include <QObject>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace kelvory {

class LockNotifier;
class UiPreferences;

// The auto-lock minutes setting; absent means never.
class AutoLockMinutesNotifier : public QObject {
    Q_OBJECT
public:
    AutoLockMinutesNotifier(std::shared_ptr<const UiPreferences> storage, std::shared_ptr<LockNotifier> lock);
    bool isLoading() const { return m_loading; }
    const std::optional<int>& minutes() const { return m_minutes; }
    QCoro::Task<> setAutoLockMinutes(std::optional<int> minutes);

signals:
    void changed();

private:
    QCoro::Task<> build();
    std::shared_ptr<const UiPreferences> m_storage;
    std::shared_ptr<LockNotifier> m_lock;
    std::optional<int> m_minutes;
    bool m_loading = true;
};

extern const Provider<AutoLockMinutesNotifier> AutoLockMinutesProvider;

// The auto-lock choices in the order the chooser lists them (absent: never).
const std::vector<std::optional<int>>& autoLockChoices();

} // namespace kelvory
