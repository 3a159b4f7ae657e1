#pragma once

#include "platform/provider_container.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kelvory {

// Whose plaintext a holder keeps: the lock of that vault makes it let go.
enum class HeldVault { server, standalone, either };

// When a holder lets go: the copies of the data first, then the screens showing them, which
// used to close only once the lock was shown and so never meet a half-emptied vault state.
enum class LetGoTurn { data, screens };

// The one list of what holds vault plaintext, and what the lock runs to take it back.
//
// Every unit that keeps a copy of decrypted vault data beyond the vault state (the repository,
// the reports, the connectors, the icon cache, the open pages) registers its "let go" here when
// it is built, through hold(). The registration belongs to the holder: it is a child of the
// holder's QObject, so a holder that goes leaves the list with it and the lock never calls into
// a dead object. The server lock (LockNotifier::lockVault) and the standalone lock
// (StandaloneVaultController::lockStandaloneVault) run letGo() after wiping their keys and
// before they publish the locked state, so whoever reacts to that state finds every copy
// already gone.
//
// Holders let go in their turn (the data, then the screens), and within a turn in the order
// they registered, which is the order in which they were built: the repository before the
// vault state it feeds, the vault state before the reports made from it. Each registration also
// says how to tell that its holder holds nothing, which is what the lock's test asks of every
// holder named here after a lock of a loaded vault.
class PlaintextHolders {
public:
    struct Holder {
        // Named in logs and in the lock's test.
        QString name;
        HeldVault vault = HeldVault::either;
        LetGoTurn turn = LetGoTurn::data;
        std::function<void()> letGo;
        // True once nothing of a vault is left in the holder.
        std::function<bool()> holdsNothing;
    };

    PlaintextHolders();
    ~PlaintextHolders();
    PlaintextHolders(const PlaintextHolders&) = delete;
    PlaintextHolders& operator=(const PlaintextHolders&) = delete;

    // Registers holder for as long as owner lives; the functions may use owner freely.
    void hold(QObject* owner, Holder holder);

    // Runs the let-go of every holder of that vault, and of either, in their order. A holder
    // that goes or comes while they run is skipped.
    void letGo(HeldVault locked);

    // The names of the holders listed now, oldest first.
    QStringList names() const;
    // The names of the holders that still hold something, by their own account.
    QStringList stillHolding() const;

private:
    struct Listed {
        std::uint64_t id;
        Holder holder;
    };
    friend class PlaintextHolderRegistration;
    // Shared with the registrations, which may outlive the list at the container's teardown.
    std::shared_ptr<std::vector<Listed>> m_listed;
    std::uint64_t m_nextId = 1;
};

extern const Provider<PlaintextHolders> plaintextHoldersProvider;

} // namespace kelvory
