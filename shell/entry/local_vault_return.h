#pragma once

#include "platform/provider_container.h"

#include <QPushButton>

#include <QCoroTask>

namespace kelvory {

// "Back to the local vault" on the server screens that "Switch to server mode" leads to (server
// setup, login): shown only once the store holds a standalone vault on this device. It stores
// the standalone mode again, and the home routing shows the local vault as it was left (its
// unlock screen, or the open vault); the vault itself is never touched.
class LocalVaultReturnButton : public QPushButton {
    Q_OBJECT
public:
    LocalVaultReturnButton(ProviderContainer& container, QWidget* parent = nullptr);

    void returnToLocalVault();

private:
    QCoro::Task<> showWhenALocalVaultExists();

    ProviderContainer& m_container;
    bool m_returning = false;
};

} // namespace kelvory
