#pragma once

#include "platform/provider_container.h"

#include <QPointer>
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
    // Over the local vault (a sign-in page on its data hub) the mode is standalone already:
    // the way back is the page's own back button.
    void returnThrough(QAbstractButton* back);

private:
    QCoro::Task<> showWhenALocalVaultExists();

    ProviderContainer& m_container;
    QPointer<QAbstractButton> m_through;
    bool m_returning = false;
};

} // namespace kelvory
