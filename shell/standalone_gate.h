#pragma once

#include "platform/provider_container.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>

class QStackedLayout;

namespace kelvory {

// Chooses between creating and unlocking the standalone vault by whether "standalone_salt" is
// stored. A read that failed is not "no vault": creating one then would orphan the existing
// vault, so the gate shows the read error with a retry instead.
class StandaloneGate : public QWidget {
    Q_OBJECT
public:
    enum class Shows : std::uint8_t { loading, create, unlock, readFailed };

    explicit StandaloneGate(ProviderContainer& container, QWidget* parent = nullptr);
    ~StandaloneGate() override;

    Shows shows() const { return m_shows; }
    QWidget* currentPage() const { return m_page; }

private:
    void update();
    void readSalt();
    void showPage(Shows shows);

    ProviderContainer& m_container;
    QStackedLayout* m_stack;
    QPointer<QWidget> m_page;
    Shows m_shows = Shows::loading;
    bool m_shownOnce = false;
    // Raised by every new read, so an older read that ends late changes nothing.
    std::uint64_t m_readGeneration = 0;
    bool m_opening = false;
    QMetaObject::Connection m_unlockWatch;
    QMetaObject::Connection m_vaultWatch;
};

} // namespace kelvory
