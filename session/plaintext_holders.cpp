#include "session/plaintext_holders.h"

#include "platform/app_error.h"
#include "platform/log.h"

#include <algorithm>

namespace kelvory {

// The holder's side of a registration: a child of the holder, so it leaves the list when the
// holder is destroyed.
class PlaintextHolderRegistration : public QObject {
public:
    PlaintextHolderRegistration(QObject* owner, std::weak_ptr<std::vector<PlaintextHolders::Listed>> listed,
                                std::uint64_t id)
        : QObject(owner), m_listed(std::move(listed)), m_id(id) {}
    ~PlaintextHolderRegistration() override {
        if (const auto listed = m_listed.lock()) {
            std::erase_if(*listed, [this](const PlaintextHolders::Listed& l) { return l.id == m_id; });
        }
    }

private:
    std::weak_ptr<std::vector<PlaintextHolders::Listed>> m_listed;
    std::uint64_t m_id;
};

PlaintextHolders::PlaintextHolders() : m_listed(std::make_shared<std::vector<Listed>>()) {}

PlaintextHolders::~PlaintextHolders() = default;

PlaintextHolder::PlaintextHolder(PlaintextHolders& list, QObject* self, Listing listing)
    : m_registration(list.list(this, self, std::move(listing))) {}

// Before the holder's members and its QObject go: from here on the lock no longer reaches it.
PlaintextHolder::~PlaintextHolder() {
    delete m_registration.data();
}

QObject* PlaintextHolders::list(PlaintextHolder* holder, QObject* self, PlaintextHolder::Listing listing) {
    const std::uint64_t id = m_nextId++;
    m_listed->push_back({id, std::move(listing), holder});
    return new PlaintextHolderRegistration(self, m_listed, id);
}

void PlaintextHolders::letGo(HeldVault locked) {
    std::vector<std::uint64_t> ids;
    for (const LetGoTurn turn : {LetGoTurn::data, LetGoTurn::screens}) {
        for (const Listed& l : *m_listed) {
            if (l.listing.turn == turn &&
                (l.listing.vault == locked || l.listing.vault == HeldVault::either)) {
                ids.push_back(l.id);
            }
        }
    }
    for (const std::uint64_t id : ids) {
        const auto it =
            std::find_if(m_listed->begin(), m_listed->end(), [id](const Listed& l) { return l.id == id; });
        if (it == m_listed->end()) {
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
    for (const Listed& l : *m_listed) {
        names << l.listing.name;
    }
    return names;
}

QStringList PlaintextHolders::stillHolding() const {
    QStringList holding;
    for (const Listed& l : *m_listed) {
        if (!l.holder->holdsNoPlaintext()) {
            holding << l.listing.name;
        }
    }
    return holding;
}

const Provider<PlaintextHolders> plaintextHoldersProvider{
    "plaintextHolders", [](ProviderContainer&) { return std::make_shared<PlaintextHolders>(); }};

} // namespace kelvory
