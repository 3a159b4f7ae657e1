#pragma once

#include "platform/provider_container.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace kelvory {

// Whose plaintext a holder keeps: the lock of that vault makes it let go.
enum class HeldVault { server, standalone, either };

// When a holder lets go: the copies of the data first, then the screens showing them, which
// used to close only once the lock was shown and so never meet a half-emptied vault state.
enum class LetGoTurn { data, screens };

class PlaintextHolders;
// The listed holders, shared by the list and its holders, which may outlive it at the
// container's teardown.
class PlaintextHolderList;

// A unit that keeps a copy of decrypted vault data beyond the vault state: the repository, the
// reports, the connectors, the icon cache, the open pages. Its only constructor takes the list
// it joins, so a holder cannot be built without being listed and nothing lists one by hand:
// deriving from this is the registration, and a type that holds plaintext and does not derive
// is what the memory scans after a lock find. The listing ends when the holder's destruction
// reaches this base, after the holder's own members have gone: a lock never calls into a
// destroyed holder, and nothing a holder's members do as they go may run a lock.
class PlaintextHolder {
public:
    // How the lock's test and the logs name the holder, whose lock makes it let go, and in
    // which turn.
    struct Listing {
        QString name;
        HeldVault vault = HeldVault::either;
        LetGoTurn turn = LetGoTurn::data;
    };

    PlaintextHolder(const PlaintextHolder&) = delete;
    PlaintextHolder& operator=(const PlaintextHolder&) = delete;

protected:
    PlaintextHolder(PlaintextHolders& list, Listing listing);
    virtual ~PlaintextHolder();

private:
    friend class PlaintextHolders;
    // Drops every copy of vault plaintext the holder keeps.
    virtual void letGoOfPlaintext() = 0;
    // True once nothing of a vault is left in the holder.
    virtual bool holdsNoPlaintext() const = 0;

    std::weak_ptr<PlaintextHolderList> m_list;
    std::uint64_t m_id;
};

// The one list of what holds vault plaintext, and what the lock runs to take it back.
//
// The server lock (LockNotifier::lockVault) and the standalone lock
// (StandaloneVaultController::lockStandaloneVault) run letGo() after wiping their keys and
// before they publish the locked state, so whoever reacts to that state finds every copy
// already gone.
//
// Holders let go in their turn (the data, then the screens), and within a turn in the order
// they were listed, which is the order in which they were built: the repository before the
// vault state it feeds, the vault state before the reports made from it. Each also says
// whether it holds nothing, which is what the lock's test asks of every holder listed here
// after a lock of a loaded vault.
class PlaintextHolders {
public:
    PlaintextHolders();
    ~PlaintextHolders();
    PlaintextHolders(const PlaintextHolders&) = delete;
    PlaintextHolders& operator=(const PlaintextHolders&) = delete;

    // Runs the let-go of every holder of that vault, and of either, in their order. A holder
    // that goes or comes while they run is skipped.
    void letGo(HeldVault locked);

    // The names of the holders listed now, oldest first.
    QStringList names() const;
    // The names of the holders that still hold something, by their own account.
    QStringList stillHolding() const;

private:
    friend class PlaintextHolder;

    std::shared_ptr<PlaintextHolderList> m_list;
};

extern const Provider<PlaintextHolders> plaintextHoldersProvider;

} // namespace kelvory
