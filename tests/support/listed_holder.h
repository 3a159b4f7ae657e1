#pragma once

#include "session/plaintext_holders.h"

#include <QObject>

#include <functional>
#include <utility>

namespace kelvory::test {

// The list for holders built outside a container, whose test does not lock through it.
inline PlaintextHolders& holdersList() {
    static PlaintextHolders holders;
    return holders;
}

// A holder whose let-go and whose check are the functions given: a stand-in for the pages,
// or a probe of when the lock lets go.
class ListedHolder : public QObject, private PlaintextHolder {
public:
    ListedHolder(
        PlaintextHolders& holders, Listing listing, std::function<void()> letGo,
        std::function<bool()> holdsNothing = [] { return true; })
        : PlaintextHolder(holders, std::move(listing)), m_letGo(std::move(letGo)),
          m_holdsNothing(std::move(holdsNothing)) {}

private:
    void letGoOfPlaintext() override { m_letGo(); }
    bool holdsNoPlaintext() const override { return m_holdsNothing(); }

    std::function<void()> m_letGo;
    std::function<bool()> m_holdsNothing;
};

} // namespace kelvory::test
