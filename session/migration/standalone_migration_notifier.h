#pragma once

#include "platform/failure.h"
#include "platform/provider_container.h"
#include "session/migration/standalone_migration_service.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace kelvory {

struct MigrationIdle {};
struct MigrationRunning {
    int done = 0;  // items on the server so far
    int total = 0; // 0 until the items have been read
};
struct MigrationDone {
    int total = 0;
    int unreadable = 0;   // standalone rows that did not decrypt and were not moved
    int alreadyThere = 0; // items the server held before this run, not sent again
};
struct MigrationFailed {
    Failure failure;
    // The vault's items on the server when the run stopped; none when it stopped before it
    // could tell.
    std::optional<int> itemsOnServer;
};
using MigrationState = std::variant<MigrationIdle, MigrationRunning, MigrationDone, MigrationFailed>;

// The progress of a migration of the standalone vault, for the screen that starts it.
class StandaloneMigrationNotifier : public QObject {
    Q_OBJECT
public:
    // modeChanged runs after the vault mode became "server" (the app re-reads the mode).
    StandaloneMigrationNotifier(std::shared_ptr<StandaloneMigrationService> service,
                                std::function<void()> modeChanged, QObject* parent = nullptr);

    const MigrationState& state() const { return m_state; }
    bool isRunning() const { return std::holds_alternative<MigrationRunning>(m_state); }

    // One run at a time: a call while one runs does nothing. The outcome lands in the state.
    QCoro::Task<> migrate();

signals:
    void changed();

private:
    void setState(MigrationState next);

    std::shared_ptr<StandaloneMigrationService> m_service;
    std::function<void()> m_modeChanged;
    MigrationState m_state = MigrationIdle{};
};

extern const Provider<StandaloneMigrationNotifier> StandaloneMigrationStateProvider;

} // namespace kelvory
