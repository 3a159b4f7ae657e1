#include "session/plaintext_holders.h"

#include "platform/app_error.h"
#include "platform/log.h"

#include <algorithm>
#include <vector>

namespace kelvory {

class PlaintextHolderList {
public:
    struct Listed {
        std::uint64_t id;
        PlaintextHolder::Listing listing;
        PlaintextHolder* holder;
    };
    std::vector<Listed> listed;
    std::uint64_t nextId = 1;
};

using Listed = PlaintextHolderList::Listed;

PlaintextHolders::PlaintextHolders() : m_list(std::make_shared<PlaintextHolderList>()) {}

PlaintextHolders::~PlaintextHolders() = default;

PlaintextHolder::PlaintextHolder(PlaintextHolders& list, Listing listing)
    : m_list(list.m_list), m_id(list.m_list->nextId++) {
    list.m_list->listed.push_back({m_id, std::move(listing), this});
}

// Run once the holder's own members have gone (bases are destroyed after them): from here on
// the lock no longer reaches it.
PlaintextHolder::~PlaintextHolder() {
    if (const auto list = m_list.lock()) {
        std::erase_if(list->listed, [this](const Listed& l) { return l.id == m_id; });
    }
}

void PlaintextHolders::letGo(HeldVault locked) {
    std::vector<std::uint64_t> ids;
    for (const LetGoTurn turn : {LetGoTurn::data, LetGoTurn::screens}) {
        for (const Listed& l : m_list->listed) {
            if (l.listing.turn == turn &&
                (l.listing.vault == locked || l.listing.vault == HeldVault::either)) {
                ids.push_back(l.id);
            }
        }
    }
    for (const std::uint64_t id : ids) {
        const auto it = std::find_if(m_list->listed.begin(), m_list->listed.end(),
                                     [id](const Listed& l) { return l.id == id; });
        if (it == m_list->listed.end()) {
            continue; // went with an earlier holder's let-go (a dialog closed by the pages')
        }
        // Copies: the holder may leave the list while its own let-go runs.
        PlaintextHolder* holder = it->holder;
        const QString name = it->listing.name;
        try {
            holder->letGoOfPlaintext();
        } catch (const std::exception& e) {
            // The others still let go: one failure must not leave their copies behind.
            logLine(QStringLiteral("PlaintextHolders"), name + QStringLiteral(": ") + errorText(e));
        }
    }
}

QStringList PlaintextHolders::names() const {
    QStringList names;
    for (const Listed& l : m_list->listed) {
        names << l.listing.name;
    }
    return names;
}

QStringList PlaintextHolders::stillHolding() const {
    QStringList holding;
    for (const Listed& l : m_list->listed) {
        if (!l.holder->holdsNoPlaintext()) {
            holding << l.listing.name;
        }
    }
    return holding;
}

const Provider<PlaintextHolders> plaintextHoldersProvider{
    "plaintextHolders", [](ProviderContainer&) { return std::make_shared<PlaintextHolders>(); }};

} // namespace kelvory
